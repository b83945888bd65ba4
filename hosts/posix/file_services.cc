#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "hosts/host_file_services.h"
#include "hosts/posix/system_calls.h"

namespace rewriter {
namespace {

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// What DOS calls read-only: nobody may write. Root could open such a file
// for writing all the same, so this is checked by hand.
bool read_only(const struct stat& info) {
  return (info.st_mode & kAnyWrite) == 0;
}

int fd_of(Handle handle) { return static_cast<int>(handle); }

// No O_CLOEXEC: the programs start no other program, and the C library
// may make a second call for it.
int open_retrying(const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = sys::open(name, flags | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

enum class Access { reading, writing };

// Opens a door file without ever waiting: a FIFO would block the open until
// another process came along. An input must be a regular file, as a device
// may never end (/dev/zero) or wait for ever (a terminal); an output may
// also be a character device. Anything else, and for writing anything that
// leads elsewhere, is refused once it is open and its type can be asked
// without a race; so is a file whose type the host will not tell. What the
// look found is left in info.
Opened open_door_file(const char* name, Access access, struct stat& info) {
  const int flags = access == Access::reading
                        ? O_RDONLY | O_NONBLOCK
                        : O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW;
  const int fd = open_retrying(name, flags);
  if (fd < 0) return {};
  const bool known = sys::fstat(fd, &info) == 0;
  const bool device = known && S_ISCHR(info.st_mode);
  bool usable =
      known && (device ? access == Access::writing : S_ISREG(info.st_mode));
  if (usable && !device) {
    // Another name of the file may stand anywhere, even outside the
    // folder; whoever can write the folder must not choose what is cut.
    usable =
        access == Access::reading || (!read_only(info) && info.st_nlink == 1);
  }
  // An input stays non-blocking: a pseudo-file that would wait for data
  // (/proc/kmsg) refuses the read instead. An output blocks again, as
  // writes to a device must.
  if (!usable || (access == Access::writing &&
                  sys::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
    sys::close(fd);
    return {};
  }
  return {fd, device};
}

// What the last look at an open file found, kept until that file is
// written, cut or closed: the run asks for a file's identity or length
// right after is_only_name has looked, and a second fstat would only
// repeat it.
struct Look {
  int fd = -1;
  struct stat info;
};
Look last_look;

void forget(Handle handle) {
  if (last_look.fd == static_cast<int>(handle)) last_look.fd = -1;
}

// fstat, or what the last look found if it is of fd and still holds.
int look_at(int fd, struct stat* info) {
  if (last_look.fd == fd) {
    *info = last_look.info;
    return 0;
  }
  return sys::fstat(fd, info);
}

// The input's look at its open, kept until it is closed: its identity and
// mode hold while it is open, and its length and stamp stand for the file
// as the open found it until it is first read.
struct InputLook {
  int fd = -1;
  bool read = false;
  struct stat info;
};
InputLook input_look;

// The mode of a new output: the read and write bits of the input it
// copies, so that nobody may read the copy who may not read the original.
// Its owner, who could read the input, may always read and write it, as the
// next run must; no execute bits, for it is data. The umask takes away
// more, as for any new file.
mode_t mode_like(const struct stat& input) {
  constexpr mode_t kReadWrite =
      S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  return (input.st_mode & kReadWrite) | S_IRUSR | S_IWUSR;
}

// The time of the last change in nanoseconds: a stamp to compare, good
// until the year 2554.
std::uint64_t stamp_of(const struct stat& info) {
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

IoResult io_result(ssize_t moved) {
  if (moved >= 0) return {static_cast<std::size_t>(moved), IoStatus::ok};
  if (errno == EINTR) return {0, IoStatus::interrupted};
  // A full disk, or the user's share of it used up.
  const bool full = errno == ENOSPC || errno == EDQUOT;
  return {0, full ? IoStatus::no_room : IoStatus::refused};
}

}  // namespace

void prepare_host() {
  // Past a file size limit, a write should fail and be reported in the exit
  // status, not kill the process before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool HostFileServices::exists(const char* name) {
  struct stat info;
  return sys::stat(name, &info) == 0;
}

Handle HostFileServices::create(const char* name, Handle like) {
  mode_t mode = 0666;
  if (like != kNoHandle) {
    struct stat model;
    if (input_look.fd == fd_of(like)) {
      model = input_look.info;
    } else if (sys::fstat(fd_of(like), &model) != 0) {
      return kNoHandle;
    }
    mode = mode_like(model);
  }
  // O_EXCL: never follow a dangling link to create a file elsewhere.
  const int fd =
      open_retrying(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, mode);
  return fd < 0 ? kNoHandle : fd;
}

Handle HostFileServices::open_read(const char* name) {
  struct stat info;
  const Handle handle = open_door_file(name, Access::reading, info).handle;
  if (handle != kNoHandle) input_look = {fd_of(handle), false, info};
  return handle;
}

// Outputs are written at their end, wherever the file position stands: a
// file cut or added to by another hand during the run then has a length
// other than what was written, and the run can tell.
Opened HostFileServices::open_write(const char* name) {
  // No O_TRUNC: the file is cut by hand once it is known to be a regular
  // file of its own, and keeps its mode and owner.
  struct stat info;
  return open_door_file(name, Access::writing, info);
}

IoResult HostFileServices::read(Handle handle, char* buffer, std::size_t size) {
  if (input_look.fd == fd_of(handle)) input_look.read = true;
  return io_result(sys::read(fd_of(handle), buffer, size));
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                 std::size_t size) {
  forget(handle);
  return io_result(sys::write(fd_of(handle), bytes, size));
}

bool HostFileServices::cut_to_zero(Handle handle) {
  // Outputs are written at their end, so after the cut the next write is
  // at the start, as on every host. A file just looked at and found empty,
  // as a new output is, needs no cut.
  if (last_look.fd == fd_of(handle) && last_look.info.st_size == 0) {
    return true;
  }
  forget(handle);
  int result;
  do {
    result = sys::ftruncate(fd_of(handle), 0);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

Sameness HostFileServices::same_file(Handle a, Handle b) {
  // An open file is the same file for as long as it is open.
  const auto identify = [](Handle handle, struct stat* info) {
    if (input_look.fd != fd_of(handle)) return look_at(fd_of(handle), info);
    *info = input_look.info;
    return 0;
  };
  struct stat first;
  struct stat second;
  if (identify(a, &first) != 0 || identify(b, &second) != 0) {
    return Sameness::unknown;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino
             ? Sameness::same
             : Sameness::different;
}

bool HostFileServices::is_only_name(const char* name, Handle handle,
                                    NameCheck check) {
  // While another process renames a file over the name, a look-up can
  // still find the old file after its link count has dropped, for as long
  // as the rename takes: a file that also has a name elsewhere would then
  // pass for the folder's own. A rename holds the folder's lock throughout,
  // and renaming the name onto itself takes that lock and changes nothing,
  // so the later looks each come after any rename that was under way. At
  // the close the open file is the run's own: a rename under way there
  // ends with the name somewhere else, as one after the run would.
  forget(handle);
  const int looks = check == NameCheck::settled ? 3 : 1;
  for (int look = 0; look < looks; ++look) {
    if (look > 0) sys::renameat(AT_FDCWD, name, AT_FDCWD, name);
    struct stat named;
    struct stat open_file;
    if (sys::fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        sys::fstat(fd_of(handle), &open_file) != 0 || named.st_nlink != 1 ||
        open_file.st_nlink != 1 || named.st_dev != open_file.st_dev ||
        named.st_ino != open_file.st_ino) {
      return false;
    }
    last_look = {fd_of(handle), open_file};
  }
  return true;
}

std::optional<std::uint64_t> HostFileServices::length(Handle handle) {
  struct stat info;
  if (look_at(fd_of(handle), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileState> HostFileServices::state(Handle handle) {
  struct stat info;
  if (input_look.fd == fd_of(handle) && !input_look.read) {
    info = input_look.info;
  } else if (sys::fstat(fd_of(handle), &info) != 0) {
    return std::nullopt;
  }
  return FileState{static_cast<std::uint64_t>(info.st_size), stamp_of(info)};
}

LockState HostFileServices::try_lock(Handle handle) {
  // A lock on the open file description, as flock takes, but a record lock
  // of the whole file: wine keeps the locks of Windows programs as record
  // locks, so a Linux run and a Windows run under wine see each other's.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (sys::fcntl(fd_of(handle), F_OFD_SETLK, &whole) == 0)
    return LockState::held;
  // An interrupted try is tried again after the pause, as a busy one is.
  return errno == EAGAIN || errno == EACCES || errno == EINTR
             ? LockState::busy
             : LockState::refused;
}

void HostFileServices::pause() {
  const timespec pause{0, kLockPauseMilliseconds * 1'000'000L};
  ::nanosleep(&pause, nullptr);
}

bool HostFileServices::close(Handle handle) {
  // Not retried: after EINTR the descriptor is already gone, and whether
  // the data reached the disk is not known, which is a failure.
  forget(handle);
  if (input_look.fd == fd_of(handle)) input_look.fd = -1;
  return sys::close(fd_of(handle)) == 0;
}

bool HostFileServices::list_names(NameSink& sink) {
  // The folder is read in raw form into a buffer on the stack: the C
  // library's readdir would take memory from the heap for it.
  const int folder = open_retrying(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0) return false;
  alignas(8) char buffer[4096];
  bool complete = true;
  for (;;) {
    const ssize_t got = sys::read_entries(folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry =
          reinterpret_cast<const sys::FolderEntry*>(buffer + at);
      sink.take(entry->d_name);
      at += entry->d_reclen;
    }
  }
  sys::close(folder);
  return complete;
}

}  // namespace rewriter
