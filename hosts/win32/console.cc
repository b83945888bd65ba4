// The Windows console: main's arguments, and the standard output and
// standard error handles.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "hosts/host_console.h"

namespace rewriter {
namespace {

// One write of the host's, for as many of the bytes as it takes.
IoResult request(StandardStream::Which which, const char* bytes,
                 std::size_t size) {
  // No handle at all (a process started without one) is an output lost.
  const HANDLE out = GetStdHandle(
      which == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD put = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      WriteFile(out, bytes,
                static_cast<DWORD>(std::min<std::size_t>(size, ULONG_MAX)),
                &put, nullptr) == 0) {
    return {0, IoStatus::refused};
  }
  return {put, IoStatus::ok};
}

}  // namespace

const Console kHostConsole = Console::dos;

Asked host_asked(int count, const char* const* arguments) {
  return asked_by_arguments(count, arguments, kHostConsole);
}

bool StandardStream::write(const char* bytes, std::size_t size) {
  return write_all(request, which_, bytes, size);
}

}  // namespace rewriter
