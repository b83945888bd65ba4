// An in-memory file system for the tests, which can refuse any call,
// interrupt it, accept only part of a write, or run out of room. One file
// may stand under several names, as with links on a real host.
#ifndef TESTS_MEMORY_FILE_SERVICES_H_
#define TESTS_MEMORY_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rewriter/file_services.h"

namespace tests {

enum class Call {
  exists,
  create,
  open_read,
  open_write,
  read,
  write,
  truncate,
  look,
  wait_out_renames,
  state,
  try_lock,
  pause,
  close,
  list_names,
};

struct MemoryFile {
  std::string bytes;
  bool read_only = false;
  bool directory = false;         // cannot be opened
  bool character_device = false;  // an output only: no input ends
  bool fifo = false;              // cannot be opened: it would wait for a peer
  // The time of the last change, which every write and cut through the
  // services moves on; a test that changes bytes by hand sets it too.
  std::uint64_t modified = 0;
  // The length the host states, when it is not that of the bytes: a
  // pseudo-file such as /proc/self/pagemap, stated empty and read on.
  std::optional<std::size_t> stated_length = std::nullopt;
  // What tells the file from every other, its number given at its first
  // open unless a test sets it; it goes with the file when it is renamed.
  std::uint64_t volume = 1;
  std::uint64_t number = 0;
  // Who may read it, as FileFacts tells it.
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Another name of files[target]: a hard link, or a symbolic one, which
// dangles when there is no such file.
struct Alias {
  std::string target;
  bool symbolic = false;
};

// partial: a write takes only some of its bytes; overcount: a read or
// write reports more bytes moved than it was asked for, as a DOS kernel
// that reports a failed call a success leaves its count unset; stall: a
// write to a device that took nothing for the wait.
enum class Fault { none, refuse, interrupt, partial, overcount, stall };

struct FaultAction {
  Fault fault = Fault::none;
  std::size_t accepted = 0;  // Fault::partial: bytes a write takes
  // Fault::refuse: what the host tells of the refusal.
  rewriter::HostError error{};
};

// A call as its fate is decided: its kind, its number among all calls made
// so far, counting from 1, and the file it concerns: the name it was given,
// or the name of the file open as its handle.
struct CallSite {
  Call call;
  int nth;
  std::string file;
};

class MemoryFileServices final : public rewriter::FileServices {
 public:
  std::map<std::string, MemoryFile> files;
  std::map<std::string, Alias> aliases;
  // Decides the fate of each call. Unset: every call succeeds.
  std::function<FaultAction(const CallSite&)> faults;
  // False: a host without links, as DOS is, which tells no file's identity.
  bool identifies = true;
  // Whether names may move while a file is open, as under wine; false as
  // on DOS and Windows.
  bool names_move = false;
  // How many tries of a lock find it held by another run.
  int busy_tries = 0;
  // The owners that may read the input anyway: the run's own user and
  // the superuser.
  std::vector<std::uint32_t> readers_of_all = {0};
  // The names the folder listing gives, in this order, as a host may list
  // them; unset, the names of files and aliases in byte order.
  std::optional<std::vector<std::string>> listing;
  // Bytes the disk can hold over all files; unset for no limit.
  std::optional<std::size_t> capacity;
  // Every call made, in order.
  std::vector<Call> calls;
  // The byte count of each write the files took, in order.
  std::vector<std::size_t> writes;
  // The numbers of the calls that closed a handle open for writing.
  std::vector<int> writer_closes;
  // For each file made by create, the name of the file it was made like as
  // that file stood when it was opened: "" for none, "?" for facts of no
  // file it opened.
  std::map<std::string, std::string> created_like;
  // Called as each call begins, before its fault is decided: another hand
  // at work in the folder between two calls of a run.
  std::function<void(Call)> meanwhile;

  MemoryFileServices() = default;
  // The fault helpers below refer to this object.
  MemoryFileServices(const MemoryFileServices&) = delete;
  MemoryFileServices& operator=(const MemoryFileServices&) = delete;

  [[nodiscard]] int open_handles() const {
    return static_cast<int>(open_.size());
  }
  // The content of the file name leads to, or nullopt when there is none.
  [[nodiscard]] std::optional<std::string> content(
      const std::string& name) const;
  // Sets faults to refuse the nth call of kind, counting from 1, or every
  // call of that kind when nth is 0.
  void refuse(Call kind, int nth = 0);
  // Sets faults to refuse every call of kind that concerns file.
  void refuse_on(Call kind, const std::string& file);
  // Sets faults to refuse every call of kind, telling error.
  void refuse_with(Call kind, rewriter::HostError error);
  // Renames from to to, replacing whatever to named; open handles and hard
  // links stay with the file, symbolic links with the name.
  void rename(const std::string& from, const std::string& to);
  // Takes name away; a file still open lives on under no name.
  void unlink(const std::string& name);

  bool exists(const char* name) override;
  rewriter::Opened create(const char* name,
                          const rewriter::FileFacts* like) override;
  rewriter::Opened open_read(const char* name) override;
  rewriter::Opened open_write(const char* name) override;
  rewriter::IoResult read(rewriter::Handle handle, char* buffer,
                          std::size_t size) override;
  rewriter::IoResult write(rewriter::Handle handle, const char* bytes,
                           std::size_t size) override;
  bool truncate(rewriter::Handle handle, const char* name) override;
  bool look(const char* name, rewriter::Handle open,
            rewriter::FileFacts& found) override;
  void wait_out_renames(const char* name) override;
  bool names_can_move() override { return names_move; }
  std::optional<rewriter::FileState> state(rewriter::Handle handle) override;
  rewriter::LockState try_lock(rewriter::Handle handle) override;
  void pause() override;
  bool close(rewriter::Handle handle) override;
  bool list_names(rewriter::NameSink& sink) override;
  bool reads_input(std::uint32_t owner) override;
  rewriter::HostError last_error() override { return last_; }

 private:
  struct OpenFile {
    std::string name;
    bool writing = false;
    std::size_t position = 0;
  };

  FaultAction enter(Call call, const std::string& file = {});
  FaultAction enter(Call call, rewriter::Handle handle);
  // The name in files that name leads to; nullopt when it leads nowhere.
  [[nodiscard]] std::optional<std::string> resolve(
      const std::string& name) const;
  [[nodiscard]] int names_of(const std::string& file) const;
  // What the file stored as name is.
  [[nodiscard]] rewriter::FileFacts facts_of(const std::string& name) const;
  // Opens the file stored as name and tells what it is.
  rewriter::Opened open(const std::string& name, bool writing);
  [[nodiscard]] std::size_t used() const;

  std::map<rewriter::Handle, OpenFile> open_;
  rewriter::Handle next_handle_ = 3;
  std::uint64_t next_number_ = 1U << 16;  // above those tests set
  // The name each file's number was given under.
  std::map<std::uint64_t, std::string> numbered_;
  int unnamed_ = 0;  // files kept open after their last name went
  // What the last refused call told: a fault's error, or what a host
  // would tell of the refusals the files themselves make.
  rewriter::HostError last_{};
  // Refuses a call with error, as a host would tell it.
  template <typename T>
  T refused(T result, rewriter::Refusal refusal, std::uint32_t code = 0) {
    last_ = {refusal, code};
    return result;
  }
};

}  // namespace tests

#endif  // TESTS_MEMORY_FILE_SERVICES_H_
