// Paths into the source tree, as the host of the tests sees them.
#ifndef TESTS_SOURCE_PATHS_H_
#define TESTS_SOURCE_PATHS_H_

#include <filesystem>
#include <string>

namespace tests {

// The build knows paths as the build machine sees them. A Windows build
// tested under wine sees the build machine's root as drive Z.
inline std::filesystem::path source_path(const std::string& path) {
#ifdef _WIN32
  if (!path.empty() && path.front() == '/') return "Z:" + path;
#endif
  return path;
}

}  // namespace tests

#endif  // TESTS_SOURCE_PATHS_H_
