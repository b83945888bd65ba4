// What a run must hold to under any fault, checked after the fact. Shared by
// the fault sweeps and the fuzzer.
#ifndef TESTS_FAULT_PROMISE_H_
#define TESTS_FAULT_PROMISE_H_

#include <algorithm>
#include <optional>
#include <string>

#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/ascii_case.h"
#include "tests/door_model.h"
#include "tests/memory_file_services.h"

namespace rewriter {

// A node folder before the run.
struct Scenario {
  std::string input;
  bool upper_case = false;  // DORINFO1.DEF and DORINFO2.DEF, as some BBSes
  std::optional<std::string> stale_output;  // left by an earlier run

  std::string input_name() const {
    return upper_case ? "DORINFO1.DEF" : "dorinfo1.def";
  }
  std::string output_name() const {
    return upper_case && stale_output ? "DORINFO2.DEF" : "dorinfo2.def";
  }
  void lay_out(MemoryFileServices& files) const {
    files.files[input_name()].bytes = input;
    if (stale_output) files.files[output_name()].bytes = *stale_output;
  }
};

// A fault that must cost the run its success, because it loses input or
// output: anything refused in opening, reading, emptying, writing or closing
// the output. A refused look-up or device test costs nothing by itself.
inline bool costly(const MemoryFileServices& files, int call_number) {
  if (call_number < 1 ||
      static_cast<std::size_t>(call_number) > files.calls.size()) {
    return false;  // never reached
  }
  switch (files.calls[static_cast<std::size_t>(call_number - 1)]) {
    case Call::open_read:
    case Call::create:
    case Call::open_write:
    case Call::cut_to_zero:
    case Call::read:
    case Call::write:
      return true;
    case Call::close:
      return std::count(files.writer_closes.begin(), files.writer_closes.end(),
                        call_number) != 0;
    case Call::attributes:
    case Call::is_character_device:
    case Call::list_names:
      return false;
  }
  return false;
}

// Empty when the run kept its promise, otherwise what it broke.
inline std::string broken_promise(const Scenario& scenario,
                                  const DeliverableSettings& settings,
                                  const MemoryFileServices& files, int status,
                                  bool costly_fault) {
  if (status != kStatusComplete && status != kStatusFailed) {
    return "status " + std::to_string(status);
  }
  if (files.content(scenario.input_name()) != scenario.input) {
    return "the input changed";
  }
  if (files.open_handles() != 0) return "a handle was left open";
  if (costly_fault && status == kStatusComplete) {
    return "a costly fault reported as success";
  }
  const std::string expected =
      model_output(scenario.input, settings.forced_rate_line);
  int outputs = 0;
  for (const auto& [name, file] : files.files) {
    if (ascii_lowered(name) != "dorinfo2.def") continue;
    ++outputs;
    const bool prefix = expected.starts_with(file.bytes);
    if (!prefix && file.bytes != scenario.stale_output) {
      return name + " holds neither a prefix of the output nor its old content";
    }
  }
  if (status == kStatusComplete) {
    if (outputs != 1) return std::to_string(outputs) + " output files";
    if (files.content(scenario.output_name()) != expected) {
      return "success with a wrong output";
    }
  }
  return {};
}

}  // namespace rewriter

#endif  // TESTS_FAULT_PROMISE_H_
