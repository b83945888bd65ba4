// The host's file services, as the door file streams need them; abstract,
// so that tests can swap in a double that refuses calls at will. A read or
// a write is one request, whose interruption or short count the caller
// handles; a host makes any other call again when interrupted.
#ifndef REWRITER_FILE_SERVICES_H_
#define REWRITER_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rewriter {

// A host handle of an open file; kNoHandle when an open was refused.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class IoStatus {
  ok,           // count bytes moved; a read of 0 bytes is the end of file
  interrupted,  // nothing moved; the same request may simply be made again
  refused,      // an error; nothing more will be moved by this request
  no_room,      // refused, as the disk (or the user's share of it) is full
  stalled,      // refused, as a device took nothing for kLockWaitSeconds
};

// How long a run waits for another run to let go of a file: tries of the
// lock, with a pause between two. A device that takes nothing fails a
// write after as long, where the host can bound it.
inline constexpr int kLockWaitSeconds = 10;
inline constexpr int kLockPauseMilliseconds = 20;
inline constexpr int kLockTries =
    kLockWaitSeconds * 1000 / kLockPauseMilliseconds + 1;

enum class LockState {
  held,     // this run holds the file until it closes it
  busy,     // another run holds it
  refused,  // the host cannot lock it
};

// Why the host refused a call, as far as a run's reason can tell it.
enum class Refusal : std::uint8_t {
  other,       // any other cause, or none the host told
  missing,     // no file of the name
  no_room,     // the disk, the user's share of it or its room for files is full
  no_handles,  // no file handle is left, to the process or to the system
  denied,      // the user may not do it
  read_only,   // the file or its file system may not be written
  folder,      // the name is a folder's
  link,        // the name is a symbolic link, which is not followed
  locked,      // another program holds the file
  invalid,     // the file takes no such call: no file on a disk behaves so
};

// What the host told of the last call it refused: the kind of refusal, and
// the host's own number for it (errno, GetLastError, the DOS error code) to
// put into its own words. The number is 0 when it gave none.
struct HostError {
  Refusal refusal = Refusal::other;
  std::uint32_t code = 0;
  friend bool operator==(const HostError&, const HostError&) = default;
};

struct IoResult {
  std::size_t count;
  IoStatus status;
};

// Whether a write of `size` bytes took some: none would repeat for ever,
// and more is no count at all (0 less one, unsigned, is above any size).
constexpr bool took_some(const IoResult& put, std::size_t size) {
  return put.status == IoStatus::ok && put.count - 1 < size;
}

// An open file's length and modification time, only ever compared: a
// change to the file shows in one or the other.
struct FileState {
  std::uint64_t length = 0;
  std::uint64_t modified = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// What a name or handle leads to. Other first: facts not told are all 0,
// which a .COM program sets up in fewer bytes.
enum class FileKind {
  other,    // a folder, a pipe, a socket, a link opened as itself
  regular,  // a file on a disk
  device,   // a character device, such as a printer port
};

// The read bits of FileFacts::permissions that the core asks about.
inline constexpr std::uint32_t kGroupRead = 0040;
inline constexpr std::uint32_t kOthersRead = 0004;

// What the host tells of a file it has just opened: facts only. Which
// files may be door files is the core's to decide.
struct FileFacts {
  FileKind kind = FileKind::other;
  std::uint32_t links = 0;  // its link count, once told; 1 without links
  bool read_only = false;   // marked so that nobody may write it
  // What tells the file from every other while it is open; a host without
  // links identifies none, and a device may go unidentified anywhere.
  bool identified = false;
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  // Who may read and write it, as the bits of a POSIX mode (kGroupRead and
  // the like), its owner and its group; all 0 on a host that keeps none.
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  FileState state;
};

// A file the host opened, and what it told of it.
struct Opened {
  Handle handle = kNoHandle;
  FileFacts facts;
};

class NameSink {  // takes a folder's entry names one at a time
 public:
  virtual void take(const char* name) = 0;

 protected:
  ~NameSink() = default;
};

class FileServices {
 public:
  // All names are looked up in the current folder. Whether `name` has an
  // entry; false also when the host would not tell.
  virtual bool exists(const char* name) = 0;
  // Creates a new, empty file on a disk, of one name and with normal
  // attributes; fails if the name is taken. kNoHandle on refusal, and when
  // the host will not tell what it made. Where the host keeps permissions,
  // no one may read it who may not read `like` (nullptr: the defaults).
  virtual Opened create(const char* name, const FileFacts* like) = 0;
  // Open an existing file, never waiting (nor does a read, refused
  // instead): for reading only; or for writing, without changing its content
  // and without following a symbolic link. kNoHandle on refusal, and when
  // the host will not tell what the file is.
  virtual Opened open_read(const char* name) = 0;
  virtual Opened open_write(const char* name) = 0;
  virtual IoResult read(Handle handle, char* buffer, std::size_t size) = 0;
  virtual IoResult write(Handle handle, const char* bytes,
                         std::size_t size) = 0;
  // Empties the file open as `handle` under `name`, keeping its
  // attributes. False on refusal.
  virtual bool truncate(Handle handle, const char* name) = 0;
  // Tells into `found` (given as FileFacts{}) what `name`, not followed if
  // a link, leads to now, in one look the host relies on. `open` is the
  // file held under it, for a host that cannot tell a length by name.
  // False when the name leads nowhere, or to nothing the host tells of.
  virtual bool look(const char* name, Handle open, FileFacts& found) = 0;
  // Waits until any rename under way over `name` has ended.
  virtual void wait_out_renames(const char* name) = 0;
  // Whether others may move or link the names of a file the run holds open.
  virtual bool names_can_move() = 0;
  // The open file's length and modification time, if the host tells.
  virtual std::optional<FileState> state(Handle handle) = 0;
  // Tries once to hold an open file for this run alone until it is closed.
  virtual LockState try_lock(Handle handle) = 0;
  // Waits kLockPauseMilliseconds or a little longer.
  virtual void pause() = 0;
  // False on an error; the handle is gone either way.
  virtual bool close(Handle handle) = 0;
  // Hands every entry name of the current folder to `sink`; false when the
  // folder cannot be listed.
  virtual bool list_names(NameSink& sink) = 0;
  // Whether `owner`, as FileFacts tells it, may read the input anyway: the
  // user this run runs as, who opened it, or one who may read every file.
  virtual bool reads_input(std::uint32_t owner) = 0;
  // What the host told of the last call it refused; asked right after
  // that call, before any other. A call refused for a cause of the layer's
  // own (a file it will not tell of) leaves Refusal::other and code 0.
  virtual HostError last_error() = 0;

 protected:
  // Never destroyed through this interface.
  ~FileServices() = default;
};

}  // namespace rewriter

#endif  // REWRITER_FILE_SERVICES_H_
