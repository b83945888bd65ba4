#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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

namespace hosts {

using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::FileState;
using rewriter::Handle;
using rewriter::HostError;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kLockPauseMilliseconds;
using rewriter::kLockTries;
using rewriter::kNoHandle;
using rewriter::LockState;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::Refusal;

// The system calls, one row each of the table in system_calls.h.
namespace sys = posix::sys;

namespace {

// What the host told of the last call the layer refused.
HostError last_refusal;

// The modification time in nanoseconds, only ever compared: good
// until the year 2554.
std::uint64_t modified_of(const struct stat& info) {
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

FileState state_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), modified_of(info)};
}

FileFacts facts_of(const struct stat& info) {
  FileFacts facts;
  facts.kind = S_ISREG(info.st_mode)   ? FileKind::regular
               : S_ISCHR(info.st_mode) ? FileKind::device
                                       : FileKind::other;
  facts.links = static_cast<std::uint32_t>(info.st_nlink);
  // What DOS calls read-only: nobody may write. Root could open such a
  // file for writing all the same.
  facts.read_only = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  facts.identified = true;
  facts.volume = static_cast<std::uint64_t>(info.st_dev);
  facts.number = static_cast<std::uint64_t>(info.st_ino);
  facts.permissions = static_cast<std::uint32_t>(info.st_mode);
  facts.owner = static_cast<std::uint32_t>(info.st_uid);
  facts.group = static_cast<std::uint32_t>(info.st_gid);
  facts.state = state_of(info);
  return facts;
}

// What the refusal errno names is, for a run's reason.
Refusal refusal_of(int error) {
  switch (error) {
    case ENOSPC:  // no block, or no inode, left
    case EDQUOT:
      return Refusal::no_room;
    case EMFILE:
    case ENFILE:
      return Refusal::no_handles;
    case EACCES:
    case EPERM:
      return Refusal::denied;
    case EROFS:
      return Refusal::read_only;
    case EISDIR:
      return Refusal::folder;
    case ELOOP:  // O_NOFOLLOW met a symbolic link
      return Refusal::link;
    case ENOENT:
      return Refusal::missing;
    case EINVAL:
      return Refusal::invalid;
    default:
      return Refusal::other;
  }
}

// What errno, set by the call just refused, tells: one copy for every
// refusal.
[[gnu::noinline]] HostError told() {
  return {refusal_of(errno), static_cast<std::uint32_t>(errno)};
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

// Opens a door file without ever waiting, as a FIFO would block the open
// until another process came along, and tells what it is once it is open
// and that can be asked without a race.
Opened open_door_file(const char* name, int flags) {
  const int fd = open_retrying(name, flags | O_NONBLOCK);
  if (fd < 0) {
    last_refusal = told();
    return {};
  }
  struct stat info;
  if (sys::fstat(fd, &info) != 0) {
    last_refusal = told();
    sys::close(fd);
    return {};
  }
  return {fd, facts_of(info)};
}

constexpr mode_t kReadWrite =
    S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;

// The mode of a new output: the read and write bits of the input it
// copies, so that nobody may read the copy who may not read the original;
// no execute bits, for it is data. The umask takes away more, as for any
// new file.
mode_t mode_like(const FileFacts& input) {
  return (static_cast<mode_t>(input.permissions) & kReadWrite) |
         kOwnerReadWrite;
}

// Puts right what the umask and the folder made of a new output's mode:
// its owner, who could read the input, may always read and write it, as
// the next run must (a umask of 222 or 777 would jam the node); and its
// group may not read it unless that is the input's group too, which a
// folder of another group or the creator's own group need not be. False
// when the mode cannot be asked or set. The file is told of in info.
bool settle_mode(int fd, const FileFacts* like, struct stat& info) {
  if (sys::fstat(fd, &info) != 0) return false;
  const mode_t made = info.st_mode & 07777;
  mode_t wanted = (made & kReadWrite) | kOwnerReadWrite;
  if (like != nullptr && info.st_gid != static_cast<gid_t>(like->group)) {
    wanted &= ~kGroupReadWrite;
  }
  if (wanted == made) return true;
  if (sys::fchmod(fd, wanted) != 0) return false;
  info.st_mode = (info.st_mode & ~07777U) | wanted;
  return true;
}

IoResult io_result(ssize_t moved) {
  if (moved >= 0) return {static_cast<std::size_t>(moved), IoStatus::ok};
  if (errno == EINTR) return {0, IoStatus::interrupted};
  last_refusal = told();
  // A full disk, or the user's share of it used up.
  return {0, last_refusal.refusal == Refusal::no_room ? IoStatus::no_room
                                                      : IoStatus::refused};
}

// A device written to stays non-blocking, so that one that never drains (a
// terminal whose output is stopped, a printer off line) cannot hold the
// run for ever: a write it cannot take at once waits for room, a pause at
// a time, and fails once kLockTries pauses have passed without the device
// taking anything, as long as the wait for a lock. A device that says it
// has room and then takes nothing is given the pause all the same. No
// clock is read: musl's would cost the programs a tenth of their size. A
// file on a disk never answers EAGAIN.
IoResult write_waiting(int fd, const char* bytes, std::size_t size) {
  ssize_t put = sys::write(fd, bytes, size);
  for (int tries = 0; put < 0 && errno == EAGAIN; ++tries) {
    if (tries == kLockTries) return {0, IoStatus::stalled};
    pollfd room{fd, POLLOUT, 0};
    const int ready = sys::poll(&room, 1, kLockPauseMilliseconds);
    if (ready < 0 && errno != EINTR) return {0, IoStatus::refused};
    if (ready <= 0) continue;
    put = sys::write(fd, bytes, size);
    if (put < 0 && errno == EAGAIN) {
      const timespec pause{0, kLockPauseMilliseconds * 1'000'000L};
      ::nanosleep(&pause, nullptr);
    }
  }
  return io_result(put);
}

}  // namespace

void prepare_host() {
  // Past a file size limit, a write should fail and be reported in the exit
  // status, not kill the process before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
}

HostError HostFileServices::last_error() { return last_refusal; }

bool HostFileServices::exists(const char* name) {
  struct stat info;
  return sys::stat(name, &info) == 0;
}

Opened HostFileServices::create(const char* name, const FileFacts* like) {
  // O_EXCL: never follow a dangling link to create a file elsewhere.
  const int fd = open_retrying(name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL,
                               like != nullptr ? mode_like(*like) : 0666);
  if (fd < 0) {
    last_refusal = told();
    return {};
  }
  // A file whose mode could not be put right is left for open_write, which
  // tells what it is.
  struct stat info;
  if (!settle_mode(fd, like, info)) {
    sys::close(fd);
    return {};
  }
  return {fd, facts_of(info)};
}

// An input stays non-blocking: a pseudo-file that would wait for data
// (/proc/kmsg) refuses the read instead.
Opened HostFileServices::open_read(const char* name) {
  return open_door_file(name, O_RDONLY);
}

// Outputs are written at their end, wherever the file position stands: a
// file cut or added to by another hand during the run then has a length
// other than what was written, and the run can tell. No O_TRUNC: the file
// is cut by hand once it is known to be a file of its own, and keeps its
// mode and owner. A device stays non-blocking, for write to bound its
// wait; writes to a file on a disk never wait either way.
Opened HostFileServices::open_write(const char* name) {
  const Opened opened = open_door_file(name, O_WRONLY | O_APPEND | O_NOFOLLOW);
  // Denied a file that nobody may write is denied a read-only file, as
  // DOS would call it; the mode is looked at for the reason alone.
  struct stat info;
  if (opened.handle == kNoHandle && last_refusal.refusal == Refusal::denied &&
      sys::fstatat(AT_FDCWD, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      facts_of(info).read_only) {
    last_refusal.refusal = Refusal::read_only;
  }
  return opened;
}

IoResult HostFileServices::read(Handle handle, char* buffer, std::size_t size) {
  return io_result(sys::read(fd_of(handle), buffer, size));
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                 std::size_t size) {
  return write_waiting(fd_of(handle), bytes, size);
}

// Outputs are written at their end, so after the cut the next write is at
// the start, as on every host.
bool HostFileServices::truncate(Handle handle, const char* /*name*/) {
  int result;
  do {
    result = sys::ftruncate(fd_of(handle), 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0) last_refusal = told();
  return result == 0;
}

bool HostFileServices::look(const char* name, Handle /*open*/,
                            FileFacts& found) {
  struct stat named;
  if (sys::fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  found = facts_of(named);
  return true;
}

// A rename holds the folder's lock throughout, and renaming the name onto
// itself takes that lock and changes nothing: it ends after any rename
// that was under way.
void HostFileServices::wait_out_renames(const char* name) {
  sys::renameat(AT_FDCWD, name, AT_FDCWD, name);
}

bool HostFileServices::names_can_move() { return true; }

std::optional<FileState> HostFileServices::state(Handle handle) {
  struct stat info;
  if (sys::fstat(fd_of(handle), &info) != 0) {
    last_refusal = told();
    return std::nullopt;
  }
  return state_of(info);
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
  if (errno == EAGAIN || errno == EACCES || errno == EINTR) {
    return LockState::busy;
  }
  last_refusal = told();
  return LockState::refused;
}

void HostFileServices::pause() {
  const timespec pause{0, kLockPauseMilliseconds * 1'000'000L};
  ::nanosleep(&pause, nullptr);
}

bool HostFileServices::close(Handle handle) {
  // Not retried: after EINTR the descriptor is already gone, and whether
  // the data reached the disk is not known, which is a failure.
  if (sys::close(fd_of(handle)) == 0) return true;
  last_refusal = told();
  return false;
}

bool HostFileServices::reads_input(std::uint32_t owner) {
  return owner == 0 || owner == static_cast<std::uint32_t>(::geteuid());
}

bool HostFileServices::list_names(NameSink& sink) {
  // The folder is read in raw form into a buffer on the stack: the C
  // library's readdir would take memory from the heap for it.
  const int folder = open_retrying(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0) {
    last_refusal = told();
    return false;
  }
  alignas(8) char buffer[4096];
  bool complete = true;
  for (;;) {
    const ssize_t got = sys::read_entries(folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;
      if (!complete) last_refusal = told();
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

}  // namespace hosts
