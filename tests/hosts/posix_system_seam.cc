// The POSIX layer's system calls, each first handed to the schedule.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "hosts/posix/system_calls.h"
#include "tests/hosts/system_seam.h"

namespace tests {

using rewriter::Handle;
using rewriter::kNoHandle;

namespace {

// The calls the table counts: only these can be entered in the schedule.
enum class Counted { RATELOCK_SYSTEM_CALLS(RATELOCK_COUNTED) };
constexpr const char* kCountedNames[] = {
    RATELOCK_SYSTEM_CALLS(RATELOCK_COUNTED_NAME)};

// Records a call, named as in the table and then detail, and decides its
// fate.
SystemFault enter(Counted call, Handle handle, const char* file,
                  bool changes = false, const char* detail = "") {
  const std::string name =
      std::string(kCountedNames[static_cast<int>(call)]) + detail;
  return system_seam().enter(name.c_str(), handle, file, changes);
}

// Sets errno for a refused call; true when the call is to fail.
bool refused(const SystemFault& fault) {
  if (fault.kind != SystemFault::refuse) return false;
  errno = fault.error != 0 ? fault.error : EIO;
  return true;
}

std::size_t shortened(const SystemFault& fault, std::size_t size) {
  if (fault.kind != SystemFault::shorten || size < 2) return size;
  return size / 2;
}

int open(const char* name, int flags, ...) noexcept {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if (refused(enter(Counted::open, kNoHandle, name,
                    (flags & (O_CREAT | O_TRUNC)) != 0))) {
    return -1;
  }
  const int fd = ::open(name, flags, mode);
  if (fd >= 0) system_seam().opened(fd, name);
  return fd;
}

ssize_t read(int fd, void* buffer, std::size_t size) noexcept {
  const SystemFault fault = enter(Counted::read, fd, nullptr);
  if (refused(fault)) return -1;
  return ::read(fd, buffer, shortened(fault, size));
}

ssize_t write(int fd, const void* bytes, std::size_t size) noexcept {
  const SystemFault fault = enter(Counted::write, fd, nullptr, true);
  if (refused(fault)) return -1;
  return ::write(fd, bytes, shortened(fault, size));
}

int close(int fd) noexcept {
  // The descriptor goes whatever the outcome, as on Linux.
  const SystemFault fault = enter(Counted::close, fd, nullptr);
  system_seam().closed(fd);
  const int result = ::close(fd);
  return refused(fault) ? -1 : result;
}

// A refused look may leave anything in its buffer: here a lone regular
// file anyone may write, which a caller that reads it all the same would
// take for a door file.
int refused_look(struct stat* info) {
  *info = {};
  info->st_mode = S_IFREG | 0666;
  info->st_nlink = 1;
  return -1;
}

// Hands a call's answer to the test that asked to see it.
int answered(int result, struct stat* info) {
  if (result == 0 && system_seam().file_status) {
    system_seam().file_status(system_seam().calls.back(), *info);
  }
  return result;
}

int stat(const char* name, struct stat* info) noexcept {
  if (refused(enter(Counted::stat, kNoHandle, name))) {
    return refused_look(info);
  }
  return answered(::stat(name, info), info);
}

int fstat(int fd, struct stat* info) noexcept {
  if (refused(enter(Counted::fstat, fd, nullptr))) {
    return refused_look(info);
  }
  return answered(::fstat(fd, info), info);
}

int fstatat(int folder, const char* name, struct stat* info,
            int flags) noexcept {
  if (refused(enter(Counted::fstatat, kNoHandle, name))) {
    return refused_look(info);
  }
  return answered(::fstatat(folder, name, info, flags), info);
}

int fchmod(int fd, mode_t mode) noexcept {
  if (refused(enter(Counted::fchmod, fd, nullptr))) return -1;
  return ::fchmod(fd, mode);
}

// Cut short, the wait ends at once, as if all of it had passed.
int poll(struct pollfd* descriptors, nfds_t count, int timeout) {
  const SystemFault fault = enter(Counted::poll, descriptors->fd, nullptr);
  if (refused(fault)) return -1;
  return ::poll(descriptors, count,
                fault.kind == SystemFault::shorten ? 0 : timeout);
}

int ftruncate(int fd, off_t length) noexcept {
  if (refused(enter(Counted::ftruncate, fd, nullptr, true))) return -1;
  return ::ftruncate(fd, length);
}

// The layer asks fcntl for two things only.
int fcntl(int fd, int command, ...) noexcept {
  va_list rest;
  va_start(rest, command);
  const char* detail = "";
  int flags = 0;
  struct flock* range = nullptr;
  if (command == F_SETFL) {
    detail = " F_SETFL";
    flags = va_arg(rest, int);
  } else if (command == F_OFD_SETLK) {
    detail = " F_OFD_SETLK";
    range = va_arg(rest, struct flock*);
  }
  va_end(rest);
  if (refused(enter(Counted::fcntl, fd, nullptr, false, detail))) return -1;
  if (command == F_SETFL) return ::fcntl(fd, F_SETFL, flags);
  if (command == F_OFD_SETLK) return ::fcntl(fd, F_OFD_SETLK, range);
  return ::fcntl(fd, command);
}

int renameat(int from_folder, const char* from, int to_folder,
             const char* to) noexcept {
  if (refused(enter(Counted::renameat, kNoHandle, to))) return -1;
  return ::renameat(from_folder, from, to_folder, to);
}

ssize_t read_entries(int fd, void* buffer, std::size_t size) {
  if (refused(enter(Counted::read_entries, fd, nullptr))) return -1;
  return hosts::posix::sys::native::read_entries(fd, buffer, size);
}

}  // namespace
}  // namespace tests

// The pointers the layer calls through, each at the version above.
namespace hosts::posix::sys {
// A row's name and function are a declarator and a function's name, which
// parentheses would not leave so.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RATELOCK_SEAM_HOOK(name, function, counts) \
  decltype(&function) name = tests::name;
// NOLINTEND(bugprone-macro-parentheses)
RATELOCK_SYSTEM_CALLS(RATELOCK_SEAM_HOOK)
}  // namespace hosts::posix::sys
