// The system calls of the POSIX host, under names of its own. In the
// programs they are the C library's functions themselves. The tests build
// the same layer with RATELOCK_SYSTEM_SEAM defined, where each name is a
// pointer the tests set, so that they can refuse, interrupt or cut short
// any call the layer makes.
#ifndef HOSTS_POSIX_SYSTEM_CALLS_H_
#define HOSTS_POSIX_SYSTEM_CALLS_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>  // renameat

namespace rewriter::sys {

// A folder's entries, in the kernel's 64-bit form. glibc names the call
// getdents64; musl's getdents is that call, and its struct dirent that form.
#ifdef __GLIBC__
using FolderEntry = struct dirent64;
#else
using FolderEntry = struct dirent;
#endif

#ifdef RATELOCK_SYSTEM_SEAM
extern decltype(&::open) open;
extern decltype(&::read) read;
extern decltype(&::write) write;
extern decltype(&::close) close;
extern decltype(&::stat) stat;
extern decltype(&::fstat) fstat;
extern decltype(&::fchmod) fchmod;
extern decltype(&::fstatat) fstatat;
extern decltype(&::ftruncate) ftruncate;
extern decltype(&::fcntl) fcntl;
extern decltype(&::renameat) renameat;
extern decltype(&::poll) poll;
extern ssize_t (*read_entries)(int fd, void* buffer, std::size_t size);
#else
using ::close;
using ::fchmod;
using ::fcntl;
using ::fstat;
using ::fstatat;
using ::ftruncate;
using ::open;
using ::poll;
using ::read;
using ::renameat;
using ::stat;
using ::write;

inline ssize_t read_entries(int fd, void* buffer, std::size_t size) {
#ifdef __GLIBC__
  return ::getdents64(fd, buffer, size);
#else
  return ::getdents(fd, static_cast<FolderEntry*>(buffer), size);
#endif
}
#endif

}  // namespace rewriter::sys

#endif  // HOSTS_POSIX_SYSTEM_CALLS_H_
