// The Windows console: main's arguments, and the standard output and
// standard error handles.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "hosts/host_console.h"

namespace rewriter {

const Console kHostConsole = Console::dos;

Asked host_asked(int count, const char* const* arguments) {
  return asked_by_arguments(count, arguments, kHostConsole);
}

bool StandardStream::write(const char* bytes, std::size_t size) {
  // No handle at all (a process started without one) is an output lost.
  const HANDLE out =
      GetStdHandle(which_ == output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (size != 0) {
    DWORD put = 0;
    const auto asked =
        static_cast<DWORD>(std::min<std::size_t>(size, ULONG_MAX));
    if (WriteFile(out, bytes, asked, &put, nullptr) == 0 || put == 0) {
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

}  // namespace rewriter
