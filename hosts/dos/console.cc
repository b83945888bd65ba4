// The DOS console: the command tail in the program segment prefix, and
// standard output and standard error as handles 1 and 2.
#include <cstdint>

#include "hosts/dos/int21.h"
#include "hosts/host_console.h"

// At offset 80h of the program segment prefix; placed by com.ld.
extern "C" const unsigned char dos_command_tail[];

namespace hosts {

using rewriter::Asked;
using rewriter::Console;
using rewriter::FileFacts;
using rewriter::IoResult;
using rewriter::IoStatus;

IoResult StandardStream::write(const char* bytes, std::size_t size) {
  // Function 40h writes fewer bytes than asked on a full disk, and sets
  // the carry flag on a refusal, a critical error included
  // (prepare_host() makes those fail rather than prompt). A kernel that
  // reports a failed call a success may leave any count, which the caller
  // then refuses.
  dos::Registers r;
  r.ax = 0x4000;
  r.bx = which_ == output ? 1 : 2;
  r.cx = static_cast<std::uint16_t>(size < 0xFFFF ? size : 0xFFFF);
  r.dx = dos::offset_of(bytes);
  if (!dos::call(r)) return {0, IoStatus::refused};
  return {r.ax, IoStatus::ok};
}

const Console kHostConsole = Console::dos;

Asked host_asked(int /*count*/, const char* const* /*arguments*/) {
  return rewriter::asked_by_command_tail(dos_command_tail);
}

// DOS tells no file's identity, and a closed handle refuses the write.
// Not static, as clang-tidy would have it: other hosts read the stream.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool StandardStream::own(FileFacts& /*facts*/) const { return true; }

}  // namespace hosts
