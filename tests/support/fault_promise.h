// What a run must hold to under any fault, checked after the fact. Shared by
// the fault sweeps, on the in-memory file system and on the real layers, and
// the fuzzer.
#ifndef TESTS_FAULT_PROMISE_H_
#define TESTS_FAULT_PROMISE_H_

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/support/ascii_case.h"
#include "tests/support/door_model.h"
#include "tests/support/memory_file_services.h"

namespace tests {

// Door files that are one file under two names.
enum class OutputLink {
  none,
  hard,      // the output is another name of the input
  symbolic,  // the output is a symbolic link to the input
  reverse,   // the input is a symbolic link to the output
};

// A node folder before the run.
struct Scenario {
  std::string input;
  bool upper_case = false;  // DORINFO1.DEF and DORINFO2.DEF, as some BBSes
  std::optional<std::string> stale_output;  // left by an earlier run
  OutputLink link = OutputLink::none;       // instead of a stale output

  [[nodiscard]] std::string input_name() const {
    return upper_case ? "DORINFO1.DEF" : "dorinfo1.def";
  }
  [[nodiscard]] std::string output_name() const {
    return upper_case && stale_output ? "DORINFO2.DEF" : "dorinfo2.def";
  }
  void lay_out(MemoryFileServices& files) const {
    files.files[input_name()].bytes = input;
    if (link == OutputLink::reverse) {
      files.files.erase(input_name());
      files.files[output_name()].bytes = input;
      files.aliases[input_name()] = {output_name(), true};
    } else if (link != OutputLink::none) {
      files.aliases[output_name()] = {input_name(),
                                      link == OutputLink::symbolic};
    } else if (stale_output) {
      files.files[output_name()].bytes = *stale_output;
    }
  }
};

// A fault that must cost the run its success, because it loses input or
// output, or leaves the run unable to rule out a loss: anything refused in
// finding, opening, holding, telling apart, checking, reading, emptying,
// writing or closing the files, but the close of the input. A refused attribute
// query costs nothing, since the folder listing still finds the name, and a
// refused device test makes a file be treated as the file it is.
inline bool costly(const MemoryFileServices& files, int call_number) {
  if (call_number < 1 ||
      static_cast<std::size_t>(call_number) > files.calls.size()) {
    return false;  // never reached
  }
  switch (files.calls[static_cast<std::size_t>(call_number - 1)]) {
    case Call::open_read:
    case Call::create:
    case Call::open_write:
    case Call::truncate:
    case Call::read:
    case Call::write:
    case Call::look:
    case Call::state:
    case Call::try_lock:
    case Call::list_names:
      return true;
    case Call::close:
      return std::count(files.writer_closes.begin(), files.writer_closes.end(),
                        call_number) != 0;
    case Call::exists:
    case Call::pause:
    case Call::wait_out_renames:
      return false;
  }
  return false;
}

// Whether any call from call_number on was costly: a fault that persists
// from there on.
inline bool costly_from(const MemoryFileServices& files, int call_number) {
  for (int n = std::max(call_number, 1);
       n <= static_cast<int>(files.calls.size()); ++n) {
    if (costly(files, n)) return true;
  }
  return false;
}

// What a run left behind, on the in-memory file system or in a real
// folder: its outcome, the input's bytes, every output (each file named
// dorinfo2.def in any case) and the handles still open.
struct Aftermath {
  rewriter::RunOutcome outcome;
  std::optional<std::string> input;
  std::map<std::string, std::string> outputs;
  int open_handles = 0;
};

// Empty when the run kept its promise, otherwise what it broke. The promise
// has two sides: a costly fault, or an output that is the input under
// another name, gives 255; any other run gives 0 and the exact output.
// Either way the reason agrees with the status, the input stays whole and
// an output holds its old content or a prefix of the new. Where no one can
// tell whether a fault was costly (a real layer's refused call), either
// side will do, but each must hold whole.
inline std::string broken_promise(const Scenario& scenario,
                                  const rewriter::DeliverableSettings& settings,
                                  const Aftermath& after,
                                  std::optional<bool> costly_fault) {
  if (scenario.link != OutputLink::none) costly_fault = true;
  const int status = after.outcome.status;
  if (status != rewriter::kStatusComplete &&
      status != rewriter::kStatusFailed) {
    return "status " + std::to_string(status);
  }
  if ((status == rewriter::kStatusComplete) !=
      (after.outcome.reason == rewriter::Reason::written)) {
    return "status " + std::to_string(status) + " with reason " +
           std::to_string(static_cast<int>(after.outcome.reason));
  }
  if (after.input != scenario.input) return "the input changed";
  if (after.open_handles != 0) return "a handle was left open";
  if (costly_fault == true && status == rewriter::kStatusComplete) {
    return "a costly fault reported as success";
  }
  if (costly_fault == false && status != rewriter::kStatusComplete) {
    return "a fault that loses nothing reported as failure";
  }
  if (scenario.link != OutputLink::none) return {};  // the input is all
  const std::string expected =
      model_output(scenario.input, settings.forced_rate_line);
  for (const auto& [name, bytes] : after.outputs) {
    if (!expected.starts_with(bytes) && bytes != scenario.stale_output) {
      return name + " holds neither a prefix of the output nor its old content";
    }
  }
  if (status == rewriter::kStatusComplete) {
    if (after.outputs.size() != 1) {
      return std::to_string(after.outputs.size()) + " output files";
    }
    const auto output = after.outputs.find(scenario.output_name());
    if (output == after.outputs.end() || output->second != expected) {
      return "success with a wrong output";
    }
  }
  return {};
}

// The same promise, of a run on the in-memory file system.
inline std::string broken_promise(const Scenario& scenario,
                                  const rewriter::DeliverableSettings& settings,
                                  const MemoryFileServices& files,
                                  const rewriter::RunOutcome& outcome,
                                  bool costly_fault) {
  Aftermath after{
      outcome, files.content(scenario.input_name()), {}, files.open_handles()};
  for (const auto& [name, file] : files.files) {
    if (ascii_lowered(name) == "dorinfo2.def") after.outputs[name] = file.bytes;
  }
  return broken_promise(scenario, settings, after, costly_fault);
}

}  // namespace tests

#endif  // TESTS_FAULT_PROMISE_H_
