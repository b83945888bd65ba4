// A whole run over the in-memory file system.
#ifndef TESTS_RUNS_H_
#define TESTS_RUNS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/support/memory_file_services.h"

namespace tests {

struct RunResult {
  int status;
  std::optional<std::string> output;  // dorinfo2.def, if there is one
  rewriter::Reason reason;
  rewriter::HostError cause{};
};

inline RunResult run(MemoryFileServices& files,
                     const rewriter::DeliverableSettings& settings) {
  const rewriter::RunOutcome outcome = rewriter::rewrite_run(files, settings);
  return {outcome.status, files.content("dorinfo2.def"), outcome.reason,
          outcome.cause};
}

inline RunResult run(const rewriter::DeliverableSettings& settings,
                     const std::string& input) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = input;
  return run(files, settings);
}

// What is wrong with the write-outs of a run whose output is expected, given
// the byte count of each write: every write-out but the last must hold a
// full block of 512 bytes of text, each CR LF counting as its LF, and none
// may split a CR LF. Empty when nothing is.
inline std::string write_out_problem(const std::string& expected,
                                     const std::vector<std::size_t>& writes) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i] > expected.size() - at) return "more written than expected";
    const std::string_view written(expected.data() + at, writes[i]);
    // Found rather than counted byte by byte: the sweeps run this a
    // million times, also unoptimized under the sanitizers.
    std::size_t text = written.size();
    for (auto lf = written.find('\n'); lf != std::string_view::npos;
         lf = written.find('\n', lf + 1)) {
      --text;
    }
    const bool last = i + 1 == writes.size();
    if (last ? text == 0 || text > 512 : text != 512) {
      return "write " + std::to_string(i) + " of " +
             std::to_string(writes.size()) + " holds " + std::to_string(text) +
             " bytes of text";
    }
    if (written.ends_with('\r'))
      return "CR LF split at write " + std::to_string(i);
    at += writes[i];
  }
  return {};
}

}  // namespace tests

#endif  // TESTS_RUNS_H_
