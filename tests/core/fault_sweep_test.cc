// Every fault at every point of a run, over a handful of inputs and all
// three programs: refused calls, a full disk, short and interrupted writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fault_promise.h"
#include "tests/support/programs.h"
#include "tests/support/sweep_inputs.h"

namespace tests {

using rewriter::Reason;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

// The label goes only into failure messages; the scenario both lays out the files and tells the
// check what they held before the run.
struct Input {
  const char* what;
  Scenario scenario;
};

// Returned by value: the range-for of each test keeps the vector alive for its whole loop, so the
// references into it hold.
std::vector<Input> inputs() {
  return {
      {"node file", {kSweepNodeFile, false, std::nullopt}},
      {"over three blocks, longer old output",
       {many_blocks(), false, many_blocks() + many_blocks()}},
      {"long lines",
       {std::string(300, 'A') + "\r\n2400 BAUD" + std::string(200, ',') +
            "\r\n" + std::string(79, 'B') + "1200 BAUD\r\n",
        false, std::nullopt}},
      {"no LF at the end",
       {"COM1\r\n2400 BAUD,N,8,1\r\nJOHN", false, std::nullopt}},
      {"Ctrl-Z and zero bytes",
       {std::string("A\0B\r\n2400 BAUD\0\r\n\0\r\n\x1a 9600 BAUD\r\n", 29),
        false, std::nullopt}},
      {"upper-case names", {kSweepNodeFile, true, "stale\r\n"}},
      {"output a hard link to the input",
       {kSweepNodeFile, false, std::nullopt, OutputLink::hard}},
      {"output a symbolic link to the input",
       {kSweepNodeFile, true, std::nullopt, OutputLink::symbolic}},
      {"input a symbolic link to the output",
       {kSweepNodeFile, false, std::nullopt, OutputLink::reverse}},
  };
}

// Runs scenario with call n refused, and with persistent every call from
// n on, and checks the promise; returns the number of calls the run made.
int run_and_check(const Input& input, const TestedProgram& program, int n,
                  bool persistent, const std::string& trace) {
  MemoryFileServices files;
  input.scenario.lay_out(files);
  files.faults = [n, persistent](const CallSite& site) {
    // With n = 3, a single fault refuses call 3 alone and a persistent one calls 3, 4, 5 and on. n
    // = 0 stands for no fault and must come with persistent false, or every call would be past it
    // and refused.
    const bool fails = site.nth == n || (persistent && site.nth > n);
    return FaultAction{fails ? Fault::refuse : Fault::none};
  };
  const RunOutcome outcome = rewrite_run(files, program.settings);
  // Asked after the run, as it needs the files the run left. A lasting fault is judged apart
  // because it also hits the calls after n.
  const bool costly_fault =
      persistent ? costly_from(files, n) : costly(files, n);
  const std::string broken = broken_promise(input.scenario, program.settings,
                                            files, outcome, costly_fault);
  // EXPECT, not ASSERT: gtest's fatal assertions need a void function, and the sweep goes on past
  // a failure.
  EXPECT_EQ(broken, "") << input.what << ", " << program.name << ", " << trace;
  return static_cast<int>(files.calls.size());
}

TEST(FaultSweepTest, EveryCallRefusedInTurn) {
  int fault_points = 0;
  for (const Input& input : inputs()) {
    for (const TestedProgram& program : kPrograms) {
      // The plain run sets the bound for n. A faulty run matches it up to the first refusal, so n
      // from 1 to calls meets each of its calls: 20 calls make 40 faulty runs. Calls made only
      // because of a refusal are refused in the persistent pass alone.
      const int calls = run_and_check(input, program, 0, false, "no fault");
      for (const bool persistent : {false, true}) {
        for (int n = 1; n <= calls; ++n) {
          ++fault_points;
          run_and_check(
              input, program, n, persistent,
              (persistent ? "from call " : "call ") + std::to_string(n));
        }
      }
    }
  }
  RecordProperty("fault_points", fault_points);
}

TEST(FaultSweepTest, DiskFullAtEveryByte) {
  for (const Input& input : inputs()) {
    for (const TestedProgram& program : kPrograms) {
      const std::string expected =
          model_output(input.scenario.input, program.settings.forced_rate_line);
      // An expected output of 100 bytes is tried with room for 0 to 101: every cut, the exact fit
      // and one byte to spare.
      for (std::size_t room = 0; room <= expected.size() + 1; ++room) {
        MemoryFileServices files;
        input.scenario.lay_out(files);
        // The old output is emptied before the first write; the input stays.
        files.capacity = input.scenario.input.size() + room;
        const RunOutcome outcome = rewrite_run(files, program.settings);
        // Where both names lead to one file, the run cannot succeed however much room there is, so
        // a linked scenario counts as a costly fault at each size.
        const bool fits =
            room >= expected.size() && input.scenario.link == OutputLink::none;
        const auto trace = [&] {
          return std::string(input.what) + ", " + program.name + ", room " +
                 std::to_string(room);
        };
        EXPECT_EQ(broken_promise(input.scenario, program.settings, files,
                                 outcome, !fits),
                  "")
            << trace();
        // Room for 40 bytes of 100 must leave exactly the first 40 and the reason disk_full. A
        // linked scenario has no output of its own to compare.
        if (input.scenario.link == OutputLink::none) {
          EXPECT_EQ(files.content(input.scenario.output_name()),
                    fits ? expected : expected.substr(0, room))
              << trace();
          EXPECT_EQ(outcome.reason, fits ? Reason::written : Reason::disk_full)
              << trace();
        }
      }
    }
  }
}

TEST(FaultSweepTest, ShortWritesOfEverySizeAreFinished) {
  for (const Input& input : inputs()) {
    for (const TestedProgram& program : kPrograms) {
      for (std::size_t accepted = 1; accepted < 512; ++accepted) {
        MemoryFileServices files;
        input.scenario.lay_out(files);
        // Each write is cut short, those that carry on with a rest included, so the run must keep
        // going from the byte it reached.
        files.faults = [accepted](const CallSite& site) {
          return FaultAction{
              site.call == Call::write ? Fault::partial : Fault::none,
              accepted};
        };
        const RunOutcome outcome = rewrite_run(files, program.settings);
        EXPECT_EQ(broken_promise(input.scenario, program.settings, files,
                                 outcome, false),
                  "")
            << input.what << ", " << program.name << ", " << accepted;
      }
    }
  }
}

TEST(FaultSweepTest, InterruptedReadsAndWritesAreResumed) {
  for (const Input& input : inputs()) {
    for (const TestedProgram& program : kPrograms) {
      for (const int every : {2, 3}) {
        MemoryFileServices files;
        input.scenario.lay_out(files);
        // nth counts calls of all kinds. With every = 2, a read that is call 4 is interrupted and
        // its retry, call 5, goes through; a step of 1 would interrupt every retry too, and no
        // read could finish.
        files.faults = [every](const CallSite& site) {
          const bool io = site.call == Call::read || site.call == Call::write;
          return FaultAction{io && site.nth % every == 0 ? Fault::interrupt
                                                         : Fault::none};
        };
        const RunOutcome outcome = rewrite_run(files, program.settings);
        EXPECT_EQ(broken_promise(input.scenario, program.settings, files,
                                 outcome, false),
                  "")
            << input.what << ", " << program.name << ", every " << every;
      }
    }
  }
}

}  // namespace
}  // namespace tests
