#include "rewriter/rewrite_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/runs.h"

namespace rewriter {
namespace {

const std::string kNodeFile =
    "THE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n"
    "JOHN\r\nDOE\r\nSPRINGFIELD\r\n1\r\n100\r\n546\r\n-1\r\n";
const std::string kNodeOutput =
    "THE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
    "JOHN\r\nDOE\r\nSPRINGFIELD\r\n1\r\n100\r\n546\r\n-1\r\n";

FaultAction refuse_the(Call which, Call call) {
  return FaultAction{call == which ? Fault::refuse : Fault::none};
}

TEST(RewriteRunTest, RewritesTheNodeFile) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  files.files["dorinfo2.def"].bytes = kNodeOutput + kNodeOutput;  // longer
  EXPECT_EQ(run(files, kRateHi).status, kStatusComplete);
  EXPECT_EQ(files.content("dorinfo2.def"), kNodeOutput);
  EXPECT_EQ(files.content("dorinfo1.def"), kNodeFile);
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(RewriteRunTest, CreatesTheOutputBeforeTheFirstRead) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  run(files, kRateLo);
  const auto first = [&files](Call call) {
    return std::find(files.calls.begin(), files.calls.end(), call);
  };
  EXPECT_LT(first(Call::open_read), first(Call::create));
  EXPECT_LT(first(Call::create), first(Call::read));
}

TEST(RewriteRunTest, EmptyInputGivesEmptyOutput) {
  MemoryFileServices files;
  files.files["dorinfo1.def"] = {};
  files.files["dorinfo2.def"].bytes = "stale";
  EXPECT_EQ(run(files, kRateMid).status, kStatusComplete);
  EXPECT_EQ(files.content("dorinfo2.def"), "");
}

TEST(RewriteRunTest, UpperCaseNames) {
  MemoryFileServices files;
  files.files["DORINFO1.DEF"].bytes = kNodeFile;
  files.files["DORINFO2.DEF"].bytes = "stale";
  EXPECT_EQ(run(files, kRateHi).status, kStatusComplete);
  EXPECT_EQ(files.content("DORINFO2.DEF"), kNodeOutput);
  EXPECT_EQ(files.content("dorinfo2.def"), std::nullopt);  // never two copies
}

TEST(RewriteRunTest, MissingInputStillEmptiesTheOutput) {
  MemoryFileServices files;
  files.files["dorinfo2.def"].bytes = "the last caller's copy";
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  EXPECT_EQ(files.content("dorinfo2.def"), "");
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read), 0);
}

TEST(RewriteRunTest, UnwritableOutputStillReadsTheWholeInput) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = std::string(2000, 'x');
  files.files["dorinfo2.def"] = {"old", true};
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  EXPECT_EQ(files.content("dorinfo2.def"), "old");
  // Four blocks and the end of file.
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read), 5);
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(RewriteRunTest, FailuresAndTheirStatus) {
  struct Case {
    const char* what;
    std::function<FaultAction(Call, int)> faults;
    int status;
  };
  int counted = 0;  // calls of the kind a case counts
  const auto nth_of = [&counted](Call which, int n) {
    return [&counted, which, n](Call call, int) {
      return FaultAction{call == which && ++counted == n ? Fault::refuse
                                                         : Fault::none};
    };
  };
  const Case cases[] = {
      {"no fault", nullptr, kStatusComplete},
      {"input close refused: nothing lost", nth_of(Call::close, 1),
       kStatusComplete},
      {"output close refused", nth_of(Call::close, 2), kStatusFailed},
      {"second read refused", nth_of(Call::read, 2), kStatusFailed},
      {"the read meeting the end refused", nth_of(Call::read, 4),
       kStatusFailed},
      {"input cannot be opened",
       [](Call call, int) { return refuse_the(Call::open_read, call); },
       kStatusFailed},
      {"output cannot be created",
       [](Call call, int) { return refuse_the(Call::create, call); },
       kStatusFailed},
      {"first write-out refused",
       [](Call call, int) { return refuse_the(Call::write, call); },
       kStatusFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    counted = 0;
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = std::string(1000, 'x') + kNodeFile;
    files.faults = c.faults;
    EXPECT_EQ(run(files, kRateLo).status, c.status);
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(files.content("dorinfo1.def"),
              std::string(1000, 'x') + kNodeFile);
  }
}

TEST(RewriteRunTest, WriteFailureEarlierThanTheCloseIsReported) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = std::string(3000, 'x') + "\r\n";
  int writes = 0;
  files.faults = [&writes](Call call, int) {
    return FaultAction{call == Call::write && ++writes == 2 ? Fault::refuse
                                                            : Fault::none};
  };
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  // The first block stands; nothing is written after the gap.
  EXPECT_EQ(files.content("dorinfo2.def"), std::string(512, 'x'));
  EXPECT_EQ(writes, 2);
}

TEST(RewriteRunTest, ReadFailureKeepsWhatCameBefore) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile + std::string(1000, 'x');
  int reads = 0;
  files.faults = [&reads](Call call, int) {
    return FaultAction{call == Call::read && ++reads == 2 ? Fault::refuse
                                                          : Fault::none};
  };
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  const std::string output = files.content("dorinfo2.def").value_or("");
  EXPECT_EQ(output.substr(0, kNodeOutput.size()), kNodeOutput);
}

}  // namespace
}  // namespace rewriter
