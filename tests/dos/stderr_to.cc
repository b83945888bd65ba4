// ERRTO.COM: runs another program with its standard error in a file, which
// neither DOSBox's shell nor COMMAND.COM can redirect.
//   ERRTO FILE PROGRAM ARGUMENTS...
// creates FILE, makes it handle 2, runs PROGRAM with the rest of the command
// line as its tail and ends with its ERRORLEVEL; 254 when it cannot. A FILE
// of "-" closes handle 2 instead, so that every write to it is refused.
#include <cstddef>
#include <cstdint>

#include "hosts/dos/int21.h"
#include "tests/dos/execute.h"

extern "C" const unsigned char dos_command_tail[];
extern "C" const unsigned char dos_paragraphs_needed[];

namespace {

constexpr std::uint8_t kCannot = 254;
constexpr std::uint16_t kStandardError = 2;

// The longest command tail, with its length byte and CR.
char names[2][128];
char tail[129];

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits the command tail into its first two words and the rest, which
// keeps its leading blank as COMMAND.COM gives one. False when a word is
// missing.
bool split_tail() {
  const auto* text = reinterpret_cast<const char*>(dos_command_tail + 1);
  const std::size_t length =
      dos_command_tail[0] < 127 ? dos_command_tail[0] : 127;
  std::size_t at = 0;
  for (char* name : names) {
    while (at < length && is_blank(text[at])) ++at;
    std::size_t size = 0;
    while (at < length && !is_blank(text[at]) && text[at] != '\r') {
      name[size++] = text[at++];
    }
    name[size] = '\0';
    if (size == 0) return false;
  }
  std::size_t size = 0;
  while (at < length && text[at] != '\r') tail[1 + size++] = text[at++];
  tail[0] = static_cast<char>(size);
  tail[1 + size] = '\r';
  return true;
}

bool close(std::uint16_t handle) {
  hosts::dos::Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  return hosts::dos::call(r);
}

// Points handle 2 at a new, empty file name, or closes it for "-".
bool redirect(const char* name) {
  if (name[0] == '-' && name[1] == '\0') return close(kStandardError);
  hosts::dos::Registers create;
  create.ax = 0x3C00;
  create.cx = 0;
  create.dx = hosts::dos::offset_of(name);
  if (!hosts::dos::call(create)) return false;
  const std::uint16_t file = create.ax;
  hosts::dos::Registers force;
  force.ax = 0x4600;
  force.bx = file;
  force.cx = kStandardError;
  const bool forced = hosts::dos::call(force);
  return close(file) && forced;
}

// Gives DOS back all memory past this program's own, for the other one.
bool shrink() {
  hosts::dos::Registers r;
  r.ax = 0x4A00;
  r.bx = static_cast<std::uint16_t>(
      reinterpret_cast<std::uintptr_t>(dos_paragraphs_needed));
  return hosts::dos::call(r);
}

}  // namespace

int main() {
  std::uint16_t status = 0;
  if (!split_tail() || !shrink() || !redirect(names[0]) ||
      !tests::dos::execute(names[1], tail, &status)) {
    return kCannot;
  }
  close(kStandardError);  // the file's last bytes written out
  return status;
}
