// The POSIX host's part of the line after a run: getcwd's folder and
// strerror's words, in the C library's own text (glibc's and musl's
// differ).
#include <unistd.h>

#include <climits>
#include <cstring>

#include "hosts/host_telling.h"

namespace rewriter {

std::string_view host_folder() {
  static char folder[PATH_MAX];
  if (::getcwd(folder, sizeof folder) == nullptr) return {};
  return folder;
}

std::string_view host_cause(std::uint32_t code) {
  if (code == 0) return {};
  return std::strerror(static_cast<int>(code));
}

}  // namespace rewriter
