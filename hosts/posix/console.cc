// The POSIX console: main's arguments, and standard output and standard
// error as file descriptors 1 and 2.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "hosts/host_console.h"

namespace hosts {

using rewriter::Asked;
using rewriter::Console;
using rewriter::FileFacts;
using rewriter::IoResult;
using rewriter::IoStatus;

const Console kHostConsole = Console::posix;

Asked host_asked(int count, const char* const* arguments) {
  return rewriter::asked_by_arguments(count, arguments, kHostConsole);
}

bool StandardStream::own(FileFacts& facts) const {
  struct stat info;
  if (::fstat(which_ == output ? STDOUT_FILENO : STDERR_FILENO, &info) != 0) {
    return false;  // closed
  }
  facts.identified = true;
  facts.volume = static_cast<std::uint64_t>(info.st_dev);
  facts.number = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

IoResult StandardStream::write(const char* bytes, std::size_t size) {
  // A reader that went away (RATEHI --help | true) should give the failed
  // status like any other lost output, not end the process unexplained.
  std::signal(SIGPIPE, SIG_IGN);
  const ssize_t put =
      ::write(which_ == output ? STDOUT_FILENO : STDERR_FILENO, bytes, size);
  if (put >= 0) return {static_cast<std::size_t>(put), IoStatus::ok};
  return {0, errno == EINTR ? IoStatus::interrupted : IoStatus::refused};
}

}  // namespace hosts
