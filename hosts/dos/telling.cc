// The DOS host's part of the line after a run. It tells the default drive
// and its current folder, and has a few words for each DOS error code the
// file layer can meet.
#include <cstdint>

#include "hosts/dos/int21.h"
#include "hosts/host_telling.h"

namespace hosts {

namespace {

// Each code's words after its code byte, each ended by a zero byte; a
// table of pointers would cost more than the search.
constexpr char kWords[] =
    "\x02"
    "file not found\0"
    "\x03"
    "path not found\0"
    "\x04"
    "too many open files\0"
    "\x05"
    "access denied\0"
    "\x06"
    "invalid handle\0"
    "\x0C"
    "invalid access\0"
    "\x0F"
    "invalid drive\0"
    "\x13"
    "disk write-protected\0"
    "\x15"
    "drive not ready\0"
    "\x1D"
    "write fault\0"
    "\x1E"
    "read fault\0"
    "\x1F"
    "general failure\0"
    "\x20"
    "sharing violation\0"
    "\x21"
    "lock violation\0"
    "\x27"
    "disk full\0"
    "\x50"
    "file exists\0"
    "\x52"
    "cannot make folder entry\0"
    "\x53"
    "critical error\0";

std::string_view text_at(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return {text, size};
}

}  // namespace

std::string_view host_folder() {
  // "C:\" and the folder as function 47h gives it: at most 64 bytes with
  // its zero byte, without the drive or the first backslash.
  static char folder[3 + 64];
  dos::Registers drive;
  drive.ax = 0x1900;
  dos::call(drive);
  folder[0] = static_cast<char>('A' + (drive.ax & 0xFF));
  folder[1] = ':';
  folder[2] = '\\';
  std::uint16_t ax = 0x4700;
  bool carry;
  // DL 0: the default drive. The name goes to DS:SI.
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "d"(0), "S"(dos::offset_of(folder + 3))
               : "memory");
  if (carry) return {};
  return text_at(folder);
}

std::string_view host_cause(std::uint32_t code) {
  if (code == 0 || code > 0xFF) return {};
  for (const char* at = kWords; at < kWords + sizeof kWords - 1;) {
    const std::string_view words = text_at(at + 1);
    if (static_cast<unsigned char>(*at) == code) return words;
    at += words.size() + 2;
  }
  return {};
}

}  // namespace hosts
