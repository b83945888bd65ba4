#include "rewriter/host_file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace rewriter {
namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// What DOS calls read-only: nobody may write. Root could open such a file
// for writing all the same, so this is checked by hand.
bool read_only(const struct stat& info) {
  return (info.st_mode & kAnyWrite) == 0;
}

int fd_of(Handle handle) { return static_cast<int>(handle); }

Handle open_retrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoHandle : fd;
}

IoResult io_result(ssize_t moved) {
  if (moved >= 0) return {static_cast<std::size_t>(moved), IoStatus::ok};
  return {0, errno == EINTR ? IoStatus::interrupted : IoStatus::refused};
}

}  // namespace

void prepare_host() {
  // Past a file size limit, a write should fail and be reported in the exit
  // status, not kill the process before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
}

FileAttributes HostFileServices::attributes(const char* name) {
  struct stat info;
  if (::stat(name, &info) != 0) {
    return errno == ENOENT ? FileAttributes::missing : FileAttributes::refused;
  }
  return read_only(info) ? FileAttributes::read_only : FileAttributes::writable;
}

Handle HostFileServices::create(const char* name) {
  // O_EXCL: never follow a dangling link to create a file elsewhere.
  return open_retrying(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

Handle HostFileServices::open_read(const char* name) {
  return open_retrying(name, O_RDONLY);
}

Handle HostFileServices::open_write(const char* name) {
  // No O_TRUNC: the file is cut by hand once it is known to be a regular
  // file, and keeps its mode and owner.
  const Handle handle = open_retrying(name, O_WRONLY);
  if (handle == kNoHandle) return kNoHandle;
  struct stat info;
  if (::fstat(fd_of(handle), &info) != 0 || read_only(info)) {
    ::close(fd_of(handle));
    return kNoHandle;
  }
  return handle;
}

IoResult HostFileServices::read(Handle handle, char* buffer,
                                 std::size_t size) {
  return io_result(::read(fd_of(handle), buffer, size));
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                  std::size_t size) {
  return io_result(::write(fd_of(handle), bytes, size));
}

bool HostFileServices::cut_to_zero(Handle handle) {
  int result;
  do {
    result = ::ftruncate(fd_of(handle), 0);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool HostFileServices::is_character_device(Handle handle) {
  struct stat info;
  return ::fstat(fd_of(handle), &info) == 0 && S_ISCHR(info.st_mode);
}

bool HostFileServices::close(Handle handle) {
  return ::close(fd_of(handle)) == 0;
}

bool HostFileServices::list_names(NameSink& sink) {
  DIR* folder = ::opendir(".");
  if (folder == nullptr) return false;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) sink.take(entry->d_name);
  const bool complete = errno == 0;
  ::closedir(folder);
  return complete;
}

}  // namespace rewriter
