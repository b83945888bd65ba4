#include "tests/hosts/system_seam.h"

namespace tests {

using rewriter::Handle;

SystemFault SystemSeam::enter(const char* name, Handle handle, const char* file,
                              bool changes) {
  SystemCall call;
  call.name = name;
  call.nth = static_cast<int>(calls.size()) + 1;
  call.handle = handle;
  // Without a name, a handle that opened() has not recorded leaves the file empty.
  if (file != nullptr) {
    call.file = file;
  } else if (const auto known = open_.find(handle); known != open_.end()) {
    call.file = known->second;
  }
  call.changes = changes;
  calls.push_back(call);
  return faults ? faults(calls.back()) : SystemFault{};
}

void SystemSeam::reset() {
  faults = nullptr;
#ifdef _WIN32
  file_information = nullptr;
  change_time = nullptr;
  link_target = nullptr;
  clock.reset();
#else
  file_status = nullptr;
#endif
  calls.clear();
  open_.clear();
}

SystemSeam& system_seam() {
  static SystemSeam seam;
  return seam;
}

}  // namespace tests
