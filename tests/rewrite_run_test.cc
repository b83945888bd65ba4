/*
 * Runs the whole rewrite over an in-memory folder and checks the status, the bytes left in the
 * door files and, where order or count matters, the calls made. A test fills the files map, may
 * have the fake refuse a call, hands it to run and then inspects the same object. Refusals have to
 * be set before run, since they are judged as each call comes in.
 */
#include "rewriter/rewrite_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

TEST(RewriteRunTest, RewritesTheNodeFile) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  // Writes append to the file, so an output that was not emptied first would keep these 194 bytes
  // ahead of the new ones.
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
  // A call that was never made yields end(), so a run without open_read or without create fails
  // one of the two comparisons.
  const auto first = [&files](Call call) {
    return std::find(files.calls.begin(), files.calls.end(), call);
  };
  EXPECT_LT(first(Call::open_read), first(Call::create));
  EXPECT_LT(first(Call::create), first(Call::read));
}

TEST(RewriteRunTest, EmptyInputGivesEmptyOutput) {
  MemoryFileServices files;
  // The assignment makes an entry with no bytes: the input exists and is empty, unlike in
  // MissingInputStillEmptiesTheOutput.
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

TEST(RewriteRunTest, InputThatCannotBeOpenedLeavesTheOutputAlone) {
  // It could be the output under another name, and nothing without a
  // handle on it can rule that out.
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  files.files["dorinfo2.def"].bytes = "old";
  files.refuse(Call::open_read);
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  EXPECT_EQ(files.content("dorinfo2.def"), "old");
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(RewriteRunTest, LostOutputEndsTheRun) {
  // Reading on could change nothing but the time an endless input takes.
  struct Case {
    const char* what;
    MemoryFile output;
    std::optional<Call> refused;
    int reads;
  };
  const Case cases[] = {
      {"a read-only output", {"old", true}, std::nullopt, 0},
      {"an output that cannot be opened", {"old"}, Call::open_write, 0},
      // The first write-out comes due while the second block is read.
      {"the first write-out refused", {"old"}, Call::write, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    // 5000 bytes span many blocks, so a run that read on after losing its output would show more
    // reads than the table allows.
    files.files["dorinfo1.def"].bytes = std::string(5000, 'x');
    files.files["dorinfo2.def"] = c.output;
    if (c.refused) files.refuse(*c.refused);
    EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read),
              c.reads);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(RewriteRunTest, FailuresAndTheirStatus) {
  struct Case {
    const char* what;
    std::optional<Call> refused;
    int nth;
    int status;
  };
  // The close rows rely on order: the input's handle is closed first and the output's second.
  const Case cases[] = {
      {"no fault", std::nullopt, 0, kStatusComplete},
      {"input close refused: nothing lost", Call::close, 1, kStatusComplete},
      {"attribute query refused: the listing finds the files", Call::attributes,
       0, kStatusComplete},
      {"output close refused", Call::close, 2, kStatusFailed},
      {"second read refused", Call::read, 2, kStatusFailed},
      {"the read meeting the end refused", Call::read, 4, kStatusFailed},
      {"input cannot be opened", Call::open_read, 0, kStatusFailed},
      {"output cannot be created", Call::create, 0, kStatusFailed},
      {"output cannot be held", Call::lock, 0, kStatusFailed},
      {"the host will not tell the files apart", Call::same_file, 0,
       kStatusFailed},
      {"first write-out refused", Call::write, 0, kStatusFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    // 1000 + 96 = 1096 bytes: reads of 512 give 512, 512 and 72, and the fourth meets the end,
    // which is what the read rows count on.
    files.files["dorinfo1.def"].bytes = std::string(1000, 'x') + kNodeFile;
    if (c.refused) files.refuse(*c.refused, c.nth);
    EXPECT_EQ(run(files, kRateLo).status, c.status);
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(files.content("dorinfo1.def"),
              std::string(1000, 'x') + kNodeFile);
  }
}

TEST(RewriteRunTest, WriteFailureEarlierThanTheCloseIsReported) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = std::string(3000, 'x') + "\r\n";
  // 3002 bytes would take six writes of up to 512. The second is refused while the later close
  // succeeds, so the failure has to be remembered until the status is made.
  files.refuse(Call::write, 2);
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  // The first block stands; nothing is written after the gap.
  EXPECT_EQ(files.content("dorinfo2.def"), std::string(512, 'x'));
  // The refused write counts too, as a call is logged before its fate is decided.
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::write), 2);
}

TEST(RewriteRunTest, ReadFailureKeepsWhatCameBefore) {
  MemoryFileServices files;
  // The node file fits in the first block, so its rewritten lines have to survive the refusal of
  // the second read.
  files.files["dorinfo1.def"].bytes = kNodeFile + std::string(1000, 'x');
  files.refuse(Call::read, 2);
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  const std::string output = files.content("dorinfo2.def").value_or("");
  EXPECT_EQ(output.substr(0, kNodeOutput.size()), kNodeOutput);
}

}  // namespace
}  // namespace rewriter
