// The host's file services, as the door file streams need them.
//
// Abstract so that tests can swap in an in-memory double that refuses calls
// at will. Every operation is one request to the host: retrying after an
// interruption and finishing a short write are the callers' business, so
// that both can be tested.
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
};

enum class Sameness {
  different,  // two files
  same,       // one file, perhaps under two names
  unknown,    // the host would not tell
};

// How long a run waits for another run to let go of a file: it tries the
// lock kLockTries times, with a pause of at least kLockPauseMilliseconds
// between two tries.
inline constexpr int kLockWaitSeconds = 10;
inline constexpr int kLockPauseMilliseconds = 20;
inline constexpr int kLockTries =
    kLockWaitSeconds * 1000 / kLockPauseMilliseconds + 1;

enum class LockState {
  held,     // this run holds the file until it closes it
  busy,     // another run holds it
  refused,  // the host cannot lock it
};

// A file opened for writing, and whether it is a character device (a
// printer port, say), which has no length and no name of its own to keep.
struct Opened {
  Handle handle = kNoHandle;
  bool device = false;
};

struct IoResult {
  std::size_t count;
  IoStatus status;
};

// What the host tells of an open file, so that a change to it shows: its
// length, and the time of its last change as the host keeps it, a stamp
// that is only ever compared.
struct FileState {
  std::uint64_t length = 0;
  std::uint64_t stamp = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// How closely is_only_name looks. Before the output is emptied, a wrong
// yes would empty a file outside the folder: renames under way are waited
// out and the name is looked at more than once. At the close one look is
// all that still tells something, as the name may change the moment the
// program has ended anyway.
enum class NameCheck {
  settled,  // before the output is emptied
  once,     // at the close
};

// Takes the names of a folder's entries one at a time.
class NameSink {
 public:
  virtual void take(const char* name) = 0;

 protected:
  ~NameSink() = default;
};

class FileServices {
 public:
  // All names are looked up in the current folder.
  // Whether name has an entry. False also when the host would not tell,
  // as the folder listing may still find it.
  virtual bool exists(const char* name) = 0;
  // Creates a new, empty file with normal attributes; fails if the name is
  // taken. kNoHandle on refusal. Where the host keeps permissions, no one
  // may read the new file who may not read the open file like (kNoHandle:
  // the host's defaults alone).
  virtual Handle create(const char* name, Handle like) = 0;
  // Opens an existing regular file for reading only, without ever waiting,
  // and reads it so too: a read that would wait is refused. kNoHandle on
  // refusal, also for a folder, a pipe, a socket or a device, whose input
  // may never end.
  virtual Handle open_read(const char* name) = 0;
  // Opens an existing file or character device for writing, without
  // changing its content and without ever waiting. kNoHandle on refusal,
  // also when the file is marked read-only, when the name is a link to
  // somewhere else (a symbolic link, or a file that has other names), and
  // for a folder or a pipe.
  virtual Opened open_write(const char* name) = 0;
  virtual IoResult read(Handle handle, char* buffer, std::size_t size) = 0;
  virtual IoResult write(Handle handle, const char* bytes,
                         std::size_t size) = 0;
  // Cuts the open file to length zero, keeping its attributes. False on
  // refusal.
  virtual bool cut_to_zero(Handle handle) = 0;
  // Whether two open handles lead to one file.
  virtual Sameness same_file(Handle a, Handle b) = 0;
  // Whether name, not followed if it is a link, leads to the file open as
  // handle, and that file has no other name. False when the host would not
  // tell. A host without links answers for the name alone.
  virtual bool is_only_name(const char* name, Handle handle,
                            NameCheck check) = 0;
  // The length of the open file; nullopt when the host would not tell.
  virtual std::optional<std::uint64_t> length(Handle handle) = 0;
  // The length and stamp of the open file; nullopt when the host would not
  // tell. Until the file is first read, a host may answer with what it
  // found at the open.
  virtual std::optional<FileState> state(Handle handle) = 0;
  // Tries once to hold an open file for this run alone until it is closed.
  virtual LockState try_lock(Handle handle) = 0;
  // Waits kLockPauseMilliseconds or a little longer.
  virtual void pause() = 0;
  // False when the host reports an error; the handle is gone either way.
  virtual bool close(Handle handle) = 0;
  // Hands every entry name of the current folder to sink. False when the
  // folder cannot be listed.
  virtual bool list_names(NameSink& sink) = 0;

 protected:
  // Never destroyed through this interface.
  ~FileServices() = default;
};

}  // namespace rewriter

#endif  // REWRITER_FILE_SERVICES_H_
