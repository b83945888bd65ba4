// The fault sweep again, over the host's real layer: every system call it
// makes in a run is refused, interrupted or cut short in turn, through the
// seam the tests build the layer with, and the run must still keep its
// promise in a real folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/host_file_services.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/in_temp_folder.h"
#include "tests/hosts/system_seam.h"
#include "tests/support/ascii_case.h"
#include "tests/support/fault_promise.h"
#include "tests/support/programs.h"
#include "tests/support/sweep_inputs.h"

namespace tests {

using hosts::HostFileServices;
using rewriter::kRateHi;
using rewriter::kStatusFailed;
using rewriter::NameSink;
using rewriter::rewrite_run;

namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* what;
  Scenario scenario;  // upper-case names are found by the listing
};

std::vector<Layout> layouts() {
  return {
      {"node file, no output yet", {kSweepNodeFile, false, std::nullopt}},
      {"node file, longer old output",
       {kSweepNodeFile, false, kSweepNodeFile + kSweepNodeFile}},
      {"upper-case names", {kSweepNodeFile, true, "stale\r\n"}},
      {"over three blocks", {many_blocks(), false, "stale\r\n"}},
  };
}

using Folder = std::map<std::string, std::string>;

Folder snapshot(const TempFolder& folder) {
  Folder files;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    files[entry.path().filename().string()] =
        folder.read(entry.path().filename().string()).value_or("<not a file>");
  }
  return files;
}

// What one run with one fault did.
struct Outcome {
  Aftermath after;
  Folder folder_before;
  Folder folder_after;
  std::vector<SystemCall> calls;
};

Outcome run_with(const Scenario& scenario,
                 std::function<SystemFault(const SystemCall&)> faults) {
  TempFolder folder;
  folder.write(scenario.input_name(), scenario.input);
  if (scenario.stale_output) {
    folder.write(scenario.output_name(), *scenario.stale_output);
  }
  Outcome outcome;
  outcome.folder_before = snapshot(folder);
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  {
    const SeamFaults seam(std::move(faults));
    HostFileServices files;
    outcome.after.outcome = rewrite_run(files, kRateHi);
    outcome.calls = system_seam().calls;
    outcome.after.open_handles = system_seam().open_handles();
  }
  fs::current_path(previous);
  outcome.folder_after = snapshot(folder);
  for (const auto& [name, bytes] : outcome.folder_after) {
    if (name == scenario.input_name()) outcome.after.input = bytes;
    if (ascii_lowered(name) == "dorinfo2.def") {
      outcome.after.outputs[name] = bytes;
    }
  }
  return outcome;
}

// The number of the first call that could change a file, or 0.
int first_change(const std::vector<SystemCall>& calls) {
  for (const SystemCall& call : calls) {
    if (call.changes) return call.nth;
  }
  return 0;
}

// One kind of fault, put on each call of a clean run in turn that it can
// befall.
struct SweptFault {
  const char* name;
  std::vector<std::string> calls;  // the calls it befalls; empty: any
  SystemFault fault;
  // A fault that loses nothing: the run must end 0, but for one at the
  // output's close, after which nothing is known of its data.
  bool loses_nothing;
};

std::vector<SweptFault> swept_faults() {
  std::vector<SweptFault> faults = {
      {"Refused", {}, {SystemFault::refuse}, false},
      {"CutShort",
       {"read", "write", "ReadFile", "WriteFile"},
       {SystemFault::shorten},
       true},
  };
#ifndef _WIN32
  // An interrupted call is made again, or the run goes on as if it had
  // succeeded.
  faults.push_back({"Interrupted",
                    {"open", "read", "write", "ftruncate", "close",
                     "read_entries", "fcntl F_OFD_SETLK"},
                    {SystemFault::refuse, EINTR},
                    true});
#endif
  return faults;
}

// GoogleTest names a failed case's fault by this.
void PrintTo(const SweptFault& swept, std::ostream* out) { *out << swept.name; }

class SystemFaultSweepTest : public testing::TestWithParam<SweptFault> {};

TEST_P(SystemFaultSweepTest, EveryCallInTurn) {
  const SweptFault& swept = GetParam();
  for (const Layout& layout : layouts()) {
    const Outcome clean = run_with(layout.scenario, nullptr);
    EXPECT_EQ(broken_promise(layout.scenario, kRateHi, clean.after, false), "")
        << layout.what;
    for (const SystemCall& target : clean.calls) {
      if (!swept.calls.empty() &&
          std::find(swept.calls.begin(), swept.calls.end(), target.name) ==
              swept.calls.end()) {
        continue;
      }
      const Outcome outcome =
          run_with(layout.scenario, [&](const SystemCall& call) {
            return call.nth == target.nth ? swept.fault : SystemFault{};
          });
      const std::string trace = std::string(layout.what) + ": call " +
                                std::to_string(target.nth) + ", " +
                                target.name + " " + target.file;
      const bool output_close = target.name == "close" &&
                                ascii_lowered(target.file) == "dorinfo2.def";
      std::optional<bool> costly;
      if (swept.loses_nothing) costly = output_close;
      EXPECT_EQ(broken_promise(layout.scenario, kRateHi, outcome.after, costly),
                "")
          << trace;
      // Failed by a fault before anything could change, a run leaves the
      // folder as it found it: a listing cut off does not count as a
      // folder without the input.
      const int change = first_change(outcome.calls);
      if (outcome.after.outcome.status == kStatusFailed &&
          (change == 0 || target.nth <= change)) {
        EXPECT_EQ(outcome.folder_after, outcome.folder_before) << trace;
      }
    }
  }
}

std::string fault_name(const testing::TestParamInfo<SweptFault>& swept) {
  return swept.param.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, SystemFaultSweepTest,
                         testing::ValuesIn(swept_faults()), fault_name);

class SystemSeamTest : public InTempFolder {};

TEST_F(SystemSeamTest, AListingCutOffPartWayIsNotComplete) {
  // The second read of names fails: what came before is not the folder.
#ifdef _WIN32
  const std::string next_names = "FindNextFileA";
#else
  const std::string next_names = "read_entries";
#endif
  for (const char* name : {"a", "b", "c", "DORINFO1.DEF"})
    folder_.write(name, "");
  const SeamFaults seam(
      [&next_names, seen = 0](const SystemCall& call) mutable {
        return call.name == next_names && ++seen == 2
                   ? SystemFault{SystemFault::refuse}
                   : SystemFault{};
      });
  struct Ignore final : NameSink {
    void take(const char* /*name*/) override {}
  } sink;
  HostFileServices files;
  EXPECT_FALSE(files.list_names(sink));
  EXPECT_EQ(system_seam().open_handles(), 0);
}

}  // namespace
}  // namespace tests
