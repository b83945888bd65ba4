// DOOR.COM: stands in for a BBS door in the test of the node batch files.
// Saved as DOOR.EXE, the name the batch files call (DOS goes by a
// program's first bytes, not by its name), it writes DOOR.LOG beside
// itself: the command tail it was given, trimmed, a CR LF, then every byte
// of the file that the tail names, as the file was when the door started.
#include <cstddef>
#include <cstdint>

#include "hosts/dos/int21.h"

extern "C" const unsigned char dos_command_tail[];

namespace {

// The segment of the program's environment, from offset 2Ch of the
// program segment prefix, at offset 0 of the segment DS names.
std::uint16_t environment_segment() {
  std::uint16_t segment;
  asm("movw 0x2c, %0" : "=r"(segment));
  return segment;
}

char far_byte(std::uint16_t segment, std::uint16_t offset) {
  char byte;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w1, %%es\n\t"
      "movb %%es:(%w2), %b0\n\t"
      "popw %%es"
      : "=q"(byte)
      : "r"(segment), "b"(offset));
  return byte;
}

// The program's own full name, which DOS 3 and later put after the
// environment's strings and their closing zero, and a word.
void own_name(char* name, std::size_t room) {
  const std::uint16_t segment = environment_segment();
  std::uint16_t at = 0;
  while (far_byte(segment, at) != 0 || far_byte(segment, at + 1) != 0) ++at;
  at = static_cast<std::uint16_t>(at + 4);
  std::size_t size = 0;
  while (size + 1 < room && (name[size] = far_byte(segment, at)) != 0) {
    ++size;
    ++at;
  }
  name[size] = '\0';
}

std::uint16_t open(std::uint16_t function, const char* name, bool& ok) {
  hosts::dos::Registers r;
  r.ax = function;
  r.cx = 0;
  r.dx = hosts::dos::offset_of(name);
  ok = hosts::dos::call(r);
  return r.ax;
}

std::uint16_t transfer(std::uint16_t function, std::uint16_t handle,
                       const char* bytes, std::size_t size) {
  hosts::dos::Registers r;
  r.ax = function;
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(size);
  r.dx = hosts::dos::offset_of(bytes);
  return hosts::dos::call(r) ? r.ax : 0;
}

void close(std::uint16_t handle) {
  hosts::dos::Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  hosts::dos::call(r);
}

}  // namespace

int main() {
  char log[160];
  own_name(log, sizeof log - 8);
  std::size_t end = 0;
  for (std::size_t i = 0; log[i] != '\0'; ++i) {
    if (log[i] == '\\' || log[i] == ':') end = i + 1;
  }
  const char kLogName[] = "DOOR.LOG";
  for (std::size_t i = 0; i < sizeof kLogName; ++i) log[end + i] = kLogName[i];

  // The tail: a length, then the text, which begins with the blank after
  // the program's name.
  char name[130];
  std::size_t size = 0;
  for (std::size_t i = 1; i <= dos_command_tail[0]; ++i) {
    const char c = static_cast<char>(dos_command_tail[i]);
    if (c == '\r') break;
    if (c != ' ' || size != 0) name[size++] = c;
  }
  while (size != 0 && name[size - 1] == ' ') --size;
  name[size] = '\0';

  bool ok;
  const std::uint16_t out = open(0x3C00, log, ok);
  if (!ok) return 1;
  transfer(0x4000, out, name, size);
  transfer(0x4000, out, "\r\n", 2);
  const std::uint16_t in = open(0x3D00, name, ok);
  if (ok) {
    char block[512];
    std::uint16_t got;
    while ((got = transfer(0x3F00, in, block, sizeof block)) != 0) {
      transfer(0x4000, out, block, got);
    }
    close(in);
  }
  close(out);
  return 0;
}
