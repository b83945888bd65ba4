// The system calls of the POSIX host, each written once, as a row of the
// table below. In the programs each is the C library's function itself.
// The tests build the same layer with RATELOCK_SYSTEM_SEAM defined, where
// each name is a pointer to the tests' own version of the call
// (tests/hosts/posix_system_seam.cc), so that they can refuse, interrupt
// or cut short any call the layer makes.
#ifndef HOSTS_POSIX_SYSTEM_CALLS_H_
#define HOSTS_POSIX_SYSTEM_CALLS_H_

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>  // renameat

namespace hosts::posix::sys {

// A folder's entries, in the kernel's 64-bit form. glibc names the call
// getdents64; musl's getdents is that call, and its struct dirent that form.
#ifdef __GLIBC__
using FolderEntry = struct dirent64;
#else
using FolderEntry = struct dirent;
#endif

// The system functions that the C library has no one name for.
namespace native {
inline ssize_t read_entries(int fd, void* buffer, std::size_t size) {
#ifdef __GLIBC__
  return ::getdents64(fd, buffer, size);
#else
  return ::getdents(fd, static_cast<FolderEntry*>(buffer), size);
#endif
}
}  // namespace native

}  // namespace hosts::posix::sys

// One row a call: the name the layer calls it by, the system's function,
// and whether the seam counts it among the calls of a run, each of which
// a fault sweep makes fail in turn.
#define RATELOCK_SYSTEM_CALLS(CALL)     \
  CALL(open, ::open, counted)           \
  CALL(read, ::read, counted)           \
  CALL(write, ::write, counted)         \
  CALL(close, ::close, counted)         \
  CALL(stat, ::stat, counted)           \
  CALL(fstat, ::fstat, counted)         \
  CALL(fchmod, ::fchmod, counted)       \
  CALL(fstatat, ::fstatat, counted)     \
  CALL(ftruncate, ::ftruncate, counted) \
  CALL(fcntl, ::fcntl, counted)         \
  CALL(renameat, ::renameat, counted)   \
  CALL(poll, ::poll, counted)           \
  CALL(read_entries, native::read_entries, counted)

namespace hosts::posix::sys {

#ifdef RATELOCK_SYSTEM_SEAM
#define RATELOCK_SEAM_POINTER(name, function, counts) \
  extern decltype(&function) name;
#else
#define RATELOCK_SEAM_POINTER(name, function, counts) using function;
#endif
RATELOCK_SYSTEM_CALLS(RATELOCK_SEAM_POINTER)
#undef RATELOCK_SEAM_POINTER

}  // namespace hosts::posix::sys

#endif  // HOSTS_POSIX_SYSTEM_CALLS_H_
