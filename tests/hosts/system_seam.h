// Faults for the real host layers, dealt at their own system calls through
// the seam the tests build them with. Each host's seam (posix_system_seam.cc,
// win32_system_seam.cc) hands every call to the schedule set here before it
// makes it.
#ifndef TESTS_SYSTEM_SEAM_H_
#define TESTS_SYSTEM_SEAM_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rewriter/file_services.h"

// For a host's seam: the enumerators and the names of the calls its table
// (RATELOCK_SYSTEM_CALLS in hosts/*/system_calls.h) counts.
#define RATELOCK_COUNTED_counted(name) name,
#define RATELOCK_COUNTED_uncounted(name)
#define RATELOCK_COUNTED(name, function, counts) RATELOCK_COUNTED_##counts(name)
#define RATELOCK_COUNTED_NAME_counted(name) #name,
#define RATELOCK_COUNTED_NAME_uncounted(name)
#define RATELOCK_COUNTED_NAME(name, function, counts) \
  RATELOCK_COUNTED_NAME_##counts(name)

namespace tests {

// A system call as its fate is decided.
struct SystemCall {
  std::string name;  // as the host names it: "ftruncate", "ReadFile"
  int nth = 0;       // among all calls made so far, counting from 1
  // The handle it works on, if any.
  rewriter::Handle handle = rewriter::kNoHandle;
  std::string file;      // the name it was given, or its handle's file's name
  bool changes = false;  // whether it can change a file: create, cut, write
};

struct SystemFault {
  enum Kind {
    none,
    refuse,   // fail with error; a close still lets its handle go
    shorten,  // a read or write that moves half of what was asked, or 1
  };
  Kind kind = none;
  // The host's error code: errno, or GetLastError(); 0 for a plain I/O
  // error. EINTR is an interrupted call.
  int error = 0;
};

class SystemSeam {
 public:
  // Decides the fate of each call; unset, every call is made as asked.
  std::function<SystemFault(const SystemCall&)> faults;
  // Every call made through the seam, in order.
  std::vector<SystemCall> calls;
  // Called with what a call that describes a file answered, once it has
  // answered, so that a test can make the host say what it does not say
  // here: another device or volume, another link count. Unset, the
  // answers stand.
#ifdef _WIN32
  std::function<void(const SystemCall&, BY_HANDLE_FILE_INFORMATION&)>
      file_information;
  // The same for the time a file's names or attributes last changed, as
  // NtQueryInformationFile tells it, in 100 ns units: a file system may
  // keep it coarser than this one.
  std::function<void(const SystemCall&, LONGLONG&)> change_time;
  // The file that a name the host is to take for a symbolic link leads to,
  // or nothing for any other name. An open follows the link unless asked
  // to open it as itself; so opened, it has the attributes of a link.
  std::function<std::optional<std::string>(const std::string&)> link_target;
  // A clock of the test's own, in 100 ns units, for the layer's look at the
  // time and its waits: set, the time is the clock's, a wait moves it on
  // at once, and nothing else does.
  std::optional<LONGLONG> clock;
#else
  std::function<void(const SystemCall&, struct stat&)> file_status;
#endif

  // Called by the host's seam: records the call and decides its fate.
  SystemFault enter(const char* name, rewriter::Handle handle, const char* file,
                    bool changes = false);
  // Keeps track of the handles the layer holds, and their files' names.
  void opened(rewriter::Handle handle, const char* file) {
    open_[handle] = file;
  }
  void closed(rewriter::Handle handle) { open_.erase(handle); }
  [[nodiscard]] int open_handles() const {
    return static_cast<int>(open_.size());
  }
  void reset();

 private:
  std::map<rewriter::Handle, std::string> open_;
};

// The one seam the layer's calls pass through.
SystemSeam& system_seam();

// Sets a schedule for the life of a test, and clears it after.
class SeamFaults {
 public:
  explicit SeamFaults(std::function<SystemFault(const SystemCall&)> faults) {
    system_seam().reset();
    system_seam().faults = std::move(faults);
  }
  ~SeamFaults() { system_seam().reset(); }
  SeamFaults(const SeamFaults&) = delete;
  SeamFaults& operator=(const SeamFaults&) = delete;
};

}  // namespace tests

#endif  // TESTS_SYSTEM_SEAM_H_
