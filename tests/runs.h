// A whole run over the in-memory file system.
#ifndef TESTS_RUNS_H_
#define TESTS_RUNS_H_

#include <optional>
#include <string>

#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/memory_file_services.h"

namespace rewriter {

struct RunResult {
  int status;
  std::optional<std::string> output;  // dorinfo2.def, if there is one
  Reason reason;
};

inline RunResult run(MemoryFileServices& files,
                     const DeliverableSettings& settings) {
  const RunOutcome outcome = rewrite_run(files, settings);
  return {outcome.status, files.content("dorinfo2.def"), outcome.reason};
}

inline RunResult run(const DeliverableSettings& settings,
                     const std::string& input) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = input;
  return run(files, settings);
}

}  // namespace rewriter

#endif  // TESTS_RUNS_H_
