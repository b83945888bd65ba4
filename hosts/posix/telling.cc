// The POSIX host's part of the line after a run: getcwd's folder and
// strerror's words, in the C library's own text (glibc's and musl's
// differ).
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "hosts/host_telling.h"

namespace hosts {

// The system call itself: musl's getcwd would bring malloc along, for a
// buffer it is never asked for here, and double the program's size.
std::string_view host_folder() {
  static char folder[PATH_MAX];
  const long length = ::syscall(SYS_getcwd, folder, sizeof folder);
  // Linux puts "(unreachable)" before a folder outside the process's root.
  if (length <= 1 || folder[0] != '/') return {};
  return {folder, static_cast<std::size_t>(length - 1)};
}

std::string_view host_cause(std::uint32_t code) {
  if (code == 0) return {};
  return std::strerror(static_cast<int>(code));
}

}  // namespace hosts
