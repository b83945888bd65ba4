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
#include <string>
#include <vector>

#include "hosts/host_file_services.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/in_temp_folder.h"
#include "tests/hosts/system_seam.h"
#include "tests/support/ascii_case.h"
#include "tests/support/door_model.h"
#include "tests/support/programs.h"
#include "tests/support/sweep_inputs.h"

namespace rewriter {
namespace {

namespace fs = std::filesystem;

struct Layout {
  const char* what;
  std::string input;
  bool upper_case;  // DORINFO1.DEF and DORINFO2.DEF, found by the listing
  std::optional<std::string> stale_output;
};

std::vector<Layout> layouts() {
  return {
      {"node file, no output yet", kSweepNodeFile, false, std::nullopt},
      {"node file, longer old output", kSweepNodeFile, false,
       kSweepNodeFile + kSweepNodeFile},
      {"upper-case names", kSweepNodeFile, true, "stale\r\n"},
      {"over three blocks", many_blocks(), false, "stale\r\n"},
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
  int status;
  Reason reason;
  Folder before;
  Folder after;
  std::vector<SystemCall> calls;
  int open_handles;
};

Outcome run_with(const Layout& layout,
                 std::function<SystemFault(const SystemCall&)> faults) {
  TempFolder folder;
  folder.write(layout.upper_case ? "DORINFO1.DEF" : "dorinfo1.def",
               layout.input);
  if (layout.stale_output) {
    folder.write(layout.upper_case ? "DORINFO2.DEF" : "dorinfo2.def",
                 *layout.stale_output);
  }
  Outcome outcome;
  outcome.before = snapshot(folder);
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  {
    const SeamFaults seam(std::move(faults));
    HostFileServices files;
    const RunOutcome run = rewrite_run(files, kRateHi);
    outcome.status = run.status;
    outcome.reason = run.reason;
    outcome.calls = system_seam().calls;
    outcome.open_handles = system_seam().open_handles();
  }
  fs::current_path(previous);
  outcome.after = snapshot(folder);
  return outcome;
}

// Empty when the run kept its promise: 0 and exactly the new output, or
// 255 with the input whole and the output either as it was or a prefix
// of the new one; no handle left open.
std::string broken_promise(const Layout& layout, const Outcome& outcome) {
  const std::string input_name =
      layout.upper_case ? "DORINFO1.DEF" : "dorinfo1.def";
  const std::string expected =
      model_output(layout.input, kRateHi.forced_rate_line);
  if (outcome.status != kStatusComplete && outcome.status != kStatusFailed) {
    return "status " + std::to_string(outcome.status);
  }
  if ((outcome.status == kStatusComplete) !=
      (outcome.reason == Reason::written)) {
    return "status " + std::to_string(outcome.status) + " with reason " +
           std::to_string(static_cast<int>(outcome.reason));
  }
  if (outcome.open_handles != 0) return "a handle was left open";
  const auto input = outcome.after.find(input_name);
  if (input == outcome.after.end() || input->second != layout.input) {
    return "the input changed";
  }
  int outputs = 0;
  for (const auto& [name, bytes] : outcome.after) {
    if (ascii_lowered(name) != "dorinfo2.def") continue;
    ++outputs;
    if (outcome.status == kStatusComplete && bytes != expected) {
      return "success with a wrong output";
    }
    if (!expected.starts_with(bytes) && bytes != layout.stale_output) {
      return name + " holds neither a prefix of the output nor its old content";
    }
  }
  if (outcome.status == kStatusComplete && outputs != 1) {
    return std::to_string(outputs) + " outputs";
  }
  return {};
}

// The number of the first call that could change a file, or 0.
int first_change(const std::vector<SystemCall>& calls) {
  for (const SystemCall& call : calls) {
    if (call.changes) return call.nth;
  }
  return 0;
}

std::string trace(const Layout& layout, const SystemCall& call) {
  return std::string(layout.what) + ": call " + std::to_string(call.nth) +
         ", " + call.name + " " + call.file;
}

// The calls of a clean run, to sweep over.
std::vector<SystemCall> clean_calls(const Layout& layout) {
  const Outcome clean = run_with(layout, nullptr);
  EXPECT_EQ(clean.status, kStatusComplete) << layout.what;
  EXPECT_EQ(broken_promise(layout, clean), "") << layout.what;
  return clean.calls;
}

TEST(SystemFaultSweepTest, EveryCallRefusedInTurn) {
  for (const Layout& layout : layouts()) {
    for (const SystemCall& target : clean_calls(layout)) {
      const Outcome outcome = run_with(layout, [&](const SystemCall& call) {
        return call.nth == target.nth ? SystemFault{SystemFault::refuse}
                                      : SystemFault{};
      });
      EXPECT_EQ(broken_promise(layout, outcome), "") << trace(layout, target);
      // Refused before anything could change, a failed run leaves the
      // folder as it found it: a listing cut off does not count as a
      // folder without the input.
      const int change = first_change(outcome.calls);
      if (outcome.status == kStatusFailed &&
          (change == 0 || target.nth <= change)) {
        EXPECT_EQ(outcome.after, outcome.before) << trace(layout, target);
      }
    }
  }
}

#ifndef _WIN32
TEST(SystemFaultSweepTest, EveryInterruptibleCallInterruptedInTurn) {
  // An interrupted call is made again, or the run goes on as if it had
  // succeeded; only the output's close, after which nothing is known of
  // its data, may not pass for success.
  const std::vector<std::string> interruptible = {"open",
                                                  "read",
                                                  "write",
                                                  "ftruncate",
                                                  "close",
                                                  "getdents64",
                                                  "fcntl F_OFD_SETLK"};
  for (const Layout& layout : layouts()) {
    for (const SystemCall& target : clean_calls(layout)) {
      if (std::find(interruptible.begin(), interruptible.end(), target.name) ==
          interruptible.end()) {
        continue;
      }
      const Outcome outcome = run_with(layout, [&](const SystemCall& call) {
        return call.nth == target.nth ? SystemFault{SystemFault::refuse, EINTR}
                                      : SystemFault{};
      });
      EXPECT_EQ(broken_promise(layout, outcome), "") << trace(layout, target);
      const bool output_close = target.name == "close" &&
                                ascii_lowered(target.file) == "dorinfo2.def";
      EXPECT_EQ(outcome.status, output_close ? kStatusFailed : kStatusComplete)
          << trace(layout, target);
    }
  }
}
#endif

TEST(SystemFaultSweepTest, EveryReadAndWriteCutShortInTurn) {
  const std::vector<std::string> transfers = {"read", "write", "ReadFile",
                                              "WriteFile"};
  for (const Layout& layout : layouts()) {
    for (const SystemCall& target : clean_calls(layout)) {
      if (std::find(transfers.begin(), transfers.end(), target.name) ==
          transfers.end()) {
        continue;
      }
      const Outcome outcome = run_with(layout, [&](const SystemCall& call) {
        return call.nth == target.nth ? SystemFault{SystemFault::shorten}
                                      : SystemFault{};
      });
      EXPECT_EQ(broken_promise(layout, outcome), "") << trace(layout, target);
      EXPECT_EQ(outcome.status, kStatusComplete) << trace(layout, target);
    }
  }
}

class SystemSeamTest : public InTempFolder {};

TEST_F(SystemSeamTest, AListingCutOffPartWayIsNotComplete) {
  // The second read of names fails: what came before is not the folder.
#ifdef _WIN32
  const std::string next_names = "FindNextFileA";
#else
  const std::string next_names = "getdents64";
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
    void take(const char*) override {}
  } sink;
  HostFileServices files;
  EXPECT_FALSE(files.list_names(sink));
  EXPECT_EQ(system_seam().open_handles(), 0);
}

}  // namespace
}  // namespace rewriter
