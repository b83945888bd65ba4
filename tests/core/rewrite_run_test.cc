#include "rewriter/rewrite_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/core/runs.h"
#include "tests/support/door_model.h"

namespace tests {

using rewriter::HostError;
using rewriter::kLockPauseMilliseconds;
using rewriter::kLockTries;
using rewriter::kRateHi;
using rewriter::kRateLo;
using rewriter::kRateMid;
using rewriter::kStatusComplete;
using rewriter::kStatusFailed;
using rewriter::Reason;
using rewriter::Refusal;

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

TEST(RewriteRunTest, ReadOnlyInputFoundByItsNameInAFolderNotListed) {
  // The exact name answers; the listing is only for other letter cases.
  MemoryFileServices files;
  files.files["dorinfo1.def"] = {kNodeFile, true};
  files.files["dorinfo2.def"].bytes = "stale";
  files.refuse(Call::list_names);
  EXPECT_EQ(run(files, kRateHi).status, kStatusComplete);
  EXPECT_EQ(files.content("dorinfo2.def"), kNodeOutput);
}

TEST(RewriteRunTest, MissingInputStillEmptiesTheOutput) {
  MemoryFileServices files;
  files.files["dorinfo2.def"].bytes = "the last caller's copy";
  const RunResult result = run(files, kRateHi);
  EXPECT_EQ(result.status, kStatusFailed);
  EXPECT_EQ(result.reason, Reason::no_input);
  EXPECT_EQ(files.content("dorinfo2.def"), "");
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read), 0);
}

TEST(RewriteRunTest, InputThatCannotBeOpenedLeavesTheOutputAlone) {
  // It could be the output under another name, and nothing without a
  // handle on it can rule that out. Only a file on a disk is an input: a
  // device may never end, and a folder or a FIFO is no file; each is
  // closed again at once.
  struct Case {
    const char* what;
    void (*lay_out)(MemoryFileServices&);
  };
  const Case cases[] = {
      {"open refused",
       [](MemoryFileServices& f) { f.refuse(Call::open_read, 1); }},
      {"a device",
       [](MemoryFileServices& f) {
         f.files["dorinfo1.def"].character_device = true;
       }},
      {"a folder",
       [](MemoryFileServices& f) { f.files["dorinfo1.def"].directory = true; }},
      {"a FIFO",
       [](MemoryFileServices& f) { f.files["dorinfo1.def"].fifo = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = kNodeFile;
    files.files["dorinfo2.def"].bytes = "old";
    c.lay_out(files);
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, Reason::input_unopened);
    EXPECT_EQ(files.content("dorinfo2.def"), "old");
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read),
              0);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(RewriteRunTest, AHostThatTellsNoIdentityHasNoLinks) {
  // As on DOS: two names are two files, and the run writes its output.
  MemoryFileServices files;
  files.identifies = false;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  files.files["dorinfo2.def"].bytes = "old";
  const RunResult result = run(files, kRateHi);
  EXPECT_EQ(result.status, kStatusComplete);
  EXPECT_EQ(result.output, model_output(kNodeFile, kRateHi.forced_rate_line));
}

TEST(RewriteRunTest, ANewOutputIsMadeLikeItsInput) {
  // So that the host can keep the copy from readers the input has not.
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  EXPECT_EQ(run(files, kRateHi).status, kStatusComplete);
  EXPECT_EQ(files.created_like["dorinfo2.def"], "dorinfo1.def");

  MemoryFileServices without_input;
  EXPECT_EQ(run(without_input, kRateHi).status, kStatusFailed);
  EXPECT_EQ(without_input.created_like["dorinfo2.def"], "");
}

TEST(RewriteRunTest, LostOutputEndsTheRun) {
  // Reading on could change nothing but the time an endless input takes.
  struct Case {
    const char* what;
    MemoryFile output;
    std::optional<Call> refused;
    int reads;
    Reason reason;
  };
  const Case cases[] = {
      {"a read-only output",
       {"old", true},
       std::nullopt,
       0,
       Reason::output_read_only},
      {"an output that is a folder",
       {"", false, true},
       std::nullopt,
       0,
       Reason::output_is_folder},
      {"an output that cannot be opened",
       {"old"},
       Call::open_write,
       0,
       Reason::output_unopened},
      // The first write-out comes due while the second block is read.
      {"the first write-out refused",
       {"old"},
       Call::write,
       2,
       Reason::write_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = std::string(5000, 'x');
    files.files["dorinfo2.def"] = c.output;
    if (c.refused) files.refuse(*c.refused);
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read),
              c.reads);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(RewriteRunTest, FailuresAndTheirStatus) {
  // Each fault hits the calls of one kind that concern one file, or all
  // of that kind.
  struct Case {
    const char* what;
    std::optional<Call> refused;
    const char* file;  // nullptr: every call of the kind
    int status;
    Reason reason;
  };
  const Case cases[] = {
      {"no fault", std::nullopt, nullptr, kStatusComplete, Reason::written},
      {"input close refused: nothing lost", Call::close, "dorinfo1.def",
       kStatusComplete, Reason::written},
      {"attribute query refused: the listing finds the files", Call::exists,
       nullptr, kStatusComplete, Reason::written},
      {"output close refused", Call::close, "dorinfo2.def", kStatusFailed,
       Reason::close_failed},
      {"reads refused", Call::read, nullptr, kStatusFailed,
       Reason::read_failed},
      {"input cannot be opened", Call::open_read, nullptr, kStatusFailed,
       Reason::input_unopened},
      {"the folder cannot be listed for the output", Call::list_names, nullptr,
       kStatusFailed, Reason::folder_unlisted},
      {"output cannot be created", Call::create, nullptr, kStatusFailed,
       Reason::output_unopened},
      {"output cannot be held", Call::try_lock, nullptr, kStatusFailed,
       Reason::output_unlocked},
      {"the host will not tell whose the output is", Call::look, nullptr,
       kStatusFailed, Reason::output_not_own},
      {"a new output is not cut: a cut refused costs nothing", Call::truncate,
       nullptr, kStatusComplete, Reason::written},
      {"write-outs refused", Call::write, nullptr, kStatusFailed,
       Reason::write_failed},
      {"the host will not tell the input's length and modification time at the "
       "end",
       Call::state, nullptr, kStatusFailed, Reason::read_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = std::string(1000, 'x') + kNodeFile;
    if (c.refused && c.file) files.refuse_on(*c.refused, c.file);
    if (c.refused && !c.file) files.refuse(*c.refused);
    const RunResult result = run(files, kRateLo);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(files.content("dorinfo1.def"),
              std::string(1000, 'x') + kNodeFile);
  }
}

// What the host told of a refusal picks the reason, and goes with it as
// its cause: every call the run can be refused, each with the kinds of
// refusal that change what a sysop reads.
TEST(RewriteRunTest, WhatTheHostToldOfARefusalIsTheReason) {
  struct Case {
    const char* what;
    Call refused;
    Refusal told;
    bool old_output;  // a dorinfo2.def with content before the run
    Reason reason;
  };
  const Case cases[] = {
      {"no room to create the output", Call::create, Refusal::no_room, false,
       Reason::disk_full},
      {"no file handle to create the output", Call::create, Refusal::no_handles,
       false, Reason::no_handles},
      {"a folder this user may not write", Call::create, Refusal::denied, false,
       Reason::folder_denied},
      {"a read-only file system", Call::create, Refusal::read_only, false,
       Reason::output_read_only},
      {"a create refused for another cause", Call::create, Refusal::other,
       false, Reason::output_unopened},
      {"a read-only output", Call::open_write, Refusal::read_only, true,
       Reason::output_read_only},
      {"an output this user may not write", Call::open_write, Refusal::denied,
       true, Reason::output_denied},
      {"an output that is a folder", Call::open_write, Refusal::folder, true,
       Reason::output_is_folder},
      {"an output held by another program", Call::open_write, Refusal::locked,
       true, Reason::output_busy},
      {"an output that is a symbolic link", Call::open_write, Refusal::link,
       true, Reason::output_not_own},
      {"no file handle for the output", Call::open_write, Refusal::no_handles,
       true, Reason::no_handles},
      {"no file handle for the input", Call::open_read, Refusal::no_handles,
       true, Reason::no_handles},
      {"an input this user may not read", Call::open_read, Refusal::denied,
       true, Reason::input_unopened},
      {"no file handle to list the folder", Call::list_names,
       Refusal::no_handles, false, Reason::no_handles},
      {"a folder that cannot be listed", Call::list_names, Refusal::denied,
       false, Reason::folder_unlisted},
      {"a read refused", Call::read, Refusal::other, false,
       Reason::read_failed},
      {"a write refused for want of room", Call::write, Refusal::no_room, false,
       Reason::disk_full},
      {"a write refused", Call::write, Refusal::other, false,
       Reason::write_failed},
      {"a lock refused", Call::try_lock, Refusal::other, false,
       Reason::output_unlocked},
      {"a cut refused", Call::truncate, Refusal::other, true,
       Reason::output_uncut},
      {"a close that finds the disk full", Call::close, Refusal::no_room, false,
       Reason::disk_full},
      {"a close refused", Call::close, Refusal::other, false,
       Reason::close_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = kNodeFile;
    if (c.old_output) files.files["dorinfo2.def"].bytes = "the last copy";
    const HostError told{c.told, 1000 + static_cast<std::uint32_t>(c.told)};
    files.refuse_with(c.refused, told);
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.cause, told);
    EXPECT_EQ(files.content("dorinfo1.def"), kNodeFile);
    EXPECT_EQ(files.open_handles(), 0);
  }
  // What the run finds itself, with no call refused, has no cause.
  MemoryFileServices files;
  EXPECT_EQ(run(files, kRateHi).cause, HostError{});
  files.files["dorinfo1.def"].bytes = kNodeFile;
  files.files["dorinfo2.def"].read_only = true;
  EXPECT_EQ(run(files, kRateHi).cause, HostError{});
}

// An output whose name check at the close finds nothing, and whose state
// the host then will not tell either, took bytes it did not keep (DOSBox's
// host link to /dev/full); one whose state it still tells was changed.
TEST(RewriteRunTest, AnOutputThatNoLongerTellsItsStateDidNotKeepIt) {
  for (const bool tells : {true, false}) {
    SCOPED_TRACE(tells);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = kNodeFile;
    const HostError told{Refusal::other, 31};
    files.faults = [&](const CallSite& site) {
      const bool output = site.file == "dorinfo2.def";
      const bool refused =
          output && (site.call == Call::look
                         ? std::count(files.calls.begin(), files.calls.end(),
                                      Call::look) == 2
                         : site.call == Call::state && !tells);
      return refused ? FaultAction{Fault::refuse, 0, told} : FaultAction{};
    };
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason,
              tells ? Reason::output_changed : Reason::output_unkept);
    EXPECT_EQ(result.cause, tells ? HostError{} : told);
  }
}

// The two door files one file under two names, either way round: nothing
// is emptied, and the reason is what found it out.
TEST(RewriteRunTest, OneFileUnderBothNames) {
  struct Case {
    const char* what;
    const char* alias;  // the name that is the link
    Alias link;
    Reason reason;
  };
  const Case cases[] = {
      {"the output a hard link to the input",
       "dorinfo2.def",
       {"dorinfo1.def", false},
       Reason::output_is_input},
      {"the output a symbolic link to the input",
       "dorinfo2.def",
       {"dorinfo1.def", true},
       Reason::output_not_own},
      {"the input a symbolic link to the output",
       "dorinfo1.def",
       {"dorinfo2.def", true},
       Reason::output_is_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files[c.link.target].bytes = kNodeFile;
    files.aliases[c.alias] = c.link;
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(files.content(c.link.target), kNodeFile);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(RewriteRunTest, FailuresPartWayAndTheirStatus) {
  // The nth call of a kind refused, where the calls before it succeed.
  struct Case {
    const char* what;
    Call refused;
    int nth;
    Reason reason;
  };
  const Case cases[] = {
      {"second read refused", Call::read, 2, Reason::read_failed},
      // Past its stated length a file on a disk refuses nothing: one that
      // does is no such file (/proc/self/mem).
      {"the read past the stated length refused", Call::read, 4,
       Reason::input_pseudo},
      {"the read that meets the end refused", Call::read, 3,
       Reason::read_failed},
      {"the second write-out refused", Call::write, 2, Reason::write_failed},
      {"the check after the last write refused", Call::look, 2,
       Reason::output_changed},
      {"the input's check after the last read refused", Call::state, 1,
       Reason::read_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = std::string(1000, 'x') + kNodeFile;
    files.refuse(c.refused, c.nth);
    const RunResult result = run(files, kRateLo);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// The node file shifted by every offset against the 512-byte blocks, so
// that every line end, rate line and write-out falls on each side of a
// block's edge somewhere: the output is the model's, and every write-out
// but the last holds 512 bytes of text, each CR LF counting as its LF.
TEST(RewriteRunTest, EveryPlacementAroundBlockEdges) {
  for (std::size_t shift = 0; shift < 600; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::string input;
    for (std::size_t i = 0; i < shift / 3; ++i) input += "P\r\n";
    input += std::string(shift % 3, 'Q');
    while (input.size() < std::size_t{4} * 512) input += kNodeFile;
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = input;
    ASSERT_EQ(run(files, kRateHi).status, kStatusComplete);
    const std::string expected = model_output(input, kRateHi.forced_rate_line);
    ASSERT_EQ(files.content("dorinfo2.def"), expected);
    ASSERT_EQ(write_out_problem(expected, files.writes), "");
  }
}

// Nothing is read after a Ctrl-Z: a read refused after it costs nothing,
// wherever it stands against a block's edge and the line before it.
TEST(RewriteRunTest, NothingIsReadAfterACtrlZ) {
  const auto pad = [](std::size_t size) {  // short lines, then A up to size
    std::string lines;
    while (lines.size() + 10 <= size) lines += "ABCDEFGH\r\n";
    return lines + std::string(size - lines.size(), 'A');
  };
  struct Case {
    const char* what;
    std::string input;  // the first read takes 512 bytes of it
    std::string output;
  };
  const Case cases[] = {
      {"a block's last byte, after a line cut off", pad(511) + "\x1a" + "B\r\n",
       model_output(pad(511), "")},
      {"a block's last byte, after a CR", pad(510) + "\r\x1a" + "\nB\r\n",
       model_output(pad(510), "")},
      {"a block's last byte, after a whole line",
       pad(509) + "\r\n\x1a" + "B\r\n", model_output(pad(509) + "\n", "")},
      {"a block's first byte", pad(510) + "\r\n\x1a" + "B\r\n",
       model_output(pad(510) + "\n", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = c.input;
    const bool in_first_block = c.input.find('\x1a') < 512;
    files.refuse(Call::read, in_first_block ? 2 : 3);
    EXPECT_EQ(run(files, kRateHi).status, kStatusComplete);
    EXPECT_EQ(files.content("dorinfo2.def"), c.output);
  }
}

TEST(RewriteRunTest, WaitsOutAnotherRunsLockAndNoLonger) {
  // Tried kLockTries times, with a pause between two tries, and no more.
  for (const int busy : {1, kLockTries - 1, kLockTries}) {
    SCOPED_TRACE(busy);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = kNodeFile;
    files.files["dorinfo2.def"].bytes = "old";
    files.busy_tries = busy;
    const bool taken = busy < kLockTries;
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, taken ? kStatusComplete : kStatusFailed);
    EXPECT_EQ(result.reason, taken ? Reason::written : Reason::output_busy);
    const auto count = [&files](Call call) {
      return std::count(files.calls.begin(), files.calls.end(), call);
    };
    EXPECT_EQ(count(Call::try_lock), taken ? busy + 1 : kLockTries);
    EXPECT_EQ(count(Call::pause), taken ? busy : kLockTries - 1);
    EXPECT_EQ(files.content("dorinfo2.def"), taken ? kNodeOutput : "old");
  }
}

TEST(RewriteRunTest, WaitsTheTenSecondsItsManualPromises) {
  // The pauses between the tries add up to 10 seconds, not much more, and
  // a run that holds the file for 5 seconds is waited out.
  constexpr int kPromisedMilliseconds = 10'000;
  EXPECT_GE((kLockTries - 1) * kLockPauseMilliseconds, kPromisedMilliseconds);
  EXPECT_LT((kLockTries - 1) * kLockPauseMilliseconds,
            kPromisedMilliseconds + 1000);
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  files.files["dorinfo2.def"].bytes = "old";
  files.busy_tries = 5000 / kLockPauseMilliseconds;
  EXPECT_EQ(run(files, kRateHi).status, kStatusComplete);
  EXPECT_EQ(files.content("dorinfo2.def"), kNodeOutput);
}

TEST(RewriteRunTest, AnOutputWrittenWhileItsLockIsWaitedOutIsCut) {
  // The other run made the file and held it, empty when this run opened
  // it; by the time the lock is had its text is there, and must go, or the
  // two texts would end up one after the other.
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile;
  files.files["dorinfo2.def"].bytes = "";
  files.busy_tries = 1;
  files.meanwhile = [&files](Call call) {
    if (call != Call::pause) return;
    MemoryFile& output = files.files["dorinfo2.def"];
    output.bytes = "THE OTHER RUN'S TEXT\r\n";
    ++output.modified;
  };
  const RunResult result = run(files, kRateHi);
  EXPECT_EQ(result.status, kStatusComplete);
  EXPECT_EQ(result.reason, Reason::written);
  EXPECT_EQ(files.content("dorinfo2.def"), kNodeOutput);
}

TEST(RewriteRunTest, WriteFailureEarlierThanTheCloseIsReported) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = std::string(3000, 'x') + "\r\n";
  files.refuse(Call::write, 2);
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  // The first block stands; nothing is written after the gap.
  EXPECT_EQ(files.content("dorinfo2.def"), std::string(512, 'x'));
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::write), 2);
}

TEST(RewriteRunTest, ReadFailureKeepsWhatCameBefore) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = kNodeFile + std::string(1000, 'x');
  files.refuse(Call::read, 2);
  EXPECT_EQ(run(files, kRateHi).status, kStatusFailed);
  const std::string output = files.content("dorinfo2.def").value_or("");
  EXPECT_EQ(output.substr(0, kNodeOutput.size()), kNodeOutput);
}

// Another hand at the folder between two calls of a run: a name swapped
// after the open (where only the check before the cut can see it), or the
// output taken away or cut while it is written.
TEST(RewriteRunTest, OutputChangedByAnotherHand) {
  const std::string input = std::string(3000, 'x') + "\r\n" + kNodeFile;
  struct Case {
    const char* what;
    Call at;  // the change comes just before the first call of this kind,
    int nth;  // or the nth
    void (*change)(MemoryFileServices&);
    bool kept_its_name = false;  // the run's own file, of another length
  };
  const Case cases[] = {
      {"renamed away and a lone file put in its place", Call::try_lock, 1,
       [](MemoryFileServices& f) {
         f.rename("dorinfo2.def", "elsewhere");
         f.files["dorinfo2.def"].bytes = "lone";
       }},
      {"replaced by a hard link to a file elsewhere", Call::try_lock, 1,
       [](MemoryFileServices& f) {
         f.files["elsewhere"].bytes = "root:x:0:0";
         f.unlink("dorinfo2.def");
         f.aliases["dorinfo2.def"] = {"elsewhere", false};
       }},
      {"renamed away and a symbolic link to it put in its place",
       Call::try_lock, 1,
       [](MemoryFileServices& f) {
         f.rename("dorinfo2.def", "elsewhere");
         f.aliases["dorinfo2.def"] = {"elsewhere", true};
       }},
      {"given a second name elsewhere", Call::try_lock, 1,
       [](MemoryFileServices& f) {
         f.aliases["elsewhere"] = {"dorinfo2.def", false};
       }},
      {"unlinked while written", Call::write, 2,
       [](MemoryFileServices& f) { f.unlink("dorinfo2.def"); }},
      {"another file renamed over it while written", Call::write, 2,
       [](MemoryFileServices& f) {
         f.files["other"].bytes = "other";
         f.rename("other", "dorinfo2.def");
       }},
      {"cut while written", Call::write, 2,
       [](MemoryFileServices& f) { f.files["dorinfo2.def"].bytes.clear(); },
       true},
      {"added to while written", Call::write, 2,
       [](MemoryFileServices& f) { f.files["dorinfo2.def"].bytes += "more"; },
       true},
      {"replaced after the last write", Call::look, 2,
       [](MemoryFileServices& f) {
         f.rename("dorinfo2.def", "elsewhere");
         f.files["dorinfo2.def"].bytes = "lone";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = input;
    files.files["dorinfo2.def"].bytes = "old";
    int seen = 0;
    files.meanwhile = [&](Call call) {
      if (call == c.at && ++seen == c.nth) c.change(files);
    };
    const bool before_the_cut = c.at == Call::try_lock;
    const std::optional<std::string> elsewhere =
        before_the_cut ? std::nullopt : files.content("elsewhere");
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    const Reason after_the_cut =
        c.kept_its_name ? Reason::output_unkept : Reason::output_changed;
    EXPECT_EQ(result.reason,
              before_the_cut ? Reason::output_not_own : after_the_cut);
    EXPECT_EQ(files.open_handles(), 0);
    EXPECT_EQ(files.content("dorinfo1.def"), input);
    if (before_the_cut) {
      // Nothing was cut or written, wherever the names now lead.
      for (const auto& [name, file] : files.files) {
        EXPECT_TRUE(file.bytes == "old" || file.bytes == "lone" ||
                    file.bytes == "root:x:0:0" || name == "dorinfo1.def")
            << name << " holds " << file.bytes.size() << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace tests

namespace tests {
namespace {

// Another hand at the input while it is read: the run takes the file only
// as it was at the open, so every change it can see ends it with 255, and
// the output holds no byte that the file did not hold at the open.
TEST(RewriteRunTest, InputChangedWhileRead) {
  const std::string input = std::string(3000, 'x') + "\r\n" + kNodeFile;
  struct Case {
    const char* what;
    Call at;  // the change comes just before the nth call of this kind
    int nth;
    void (*change)(MemoryFile&);
    bool met_by_a_read;
  };
  const Case cases[] = {
      {"cut after the first read", Call::read, 2,
       [](MemoryFile& f) {
         f.bytes.resize(1000);
         ++f.modified;
       },
       true},
      {"cut to nothing before the first read", Call::read, 1,
       [](MemoryFile& f) {
         f.bytes.clear();
         ++f.modified;
       },
       true},
      {"grown after the first read", Call::read, 2,
       [](MemoryFile& f) {
         f.bytes += kNodeFile;
         ++f.modified;
       },
       true},
      {"grown after the last read", Call::state, 1,
       [](MemoryFile& f) {
         f.bytes += kNodeFile;
         ++f.modified;
       },
       false},
      {"rewritten in place with another caller's data", Call::read, 2,
       [](MemoryFile& f) {
         std::fill(f.bytes.begin(), f.bytes.end(), 'y');
         ++f.modified;
       },
       false},
      {"written at the same length after the last read", Call::state, 1,
       [](MemoryFile& f) { ++f.modified; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = input;
    int seen = 0;
    files.meanwhile = [&](Call call) {
      if (call == c.at && ++seen == c.nth)
        c.change(files.files["dorinfo1.def"]);
    };
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, Reason::input_changed);
    EXPECT_EQ(files.open_handles(), 0);
    ASSERT_TRUE(result.output);
    if (c.met_by_a_read) {
      EXPECT_TRUE(model_output(input, kRateHi.forced_rate_line)
                      .starts_with(*result.output))
          << "an output of " << result.output->size() << " bytes";
    }
  }
}

// A pseudo-file states one length and reads on past it (/proc/self/pagemap
// states none and reads on for 2^38 bytes): the run ends at the first read
// past that length, with the bytes up to it at most, never a disk's worth.
TEST(RewriteRunTest, InputThatReadsOnPastItsLength) {
  for (const std::size_t stated : {0U, 100U, 1500U}) {
    SCOPED_TRACE(stated);
    MemoryFileServices files;
    MemoryFile& input = files.files["dorinfo1.def"];
    for (int line = 0; line < 4000; ++line) input.bytes += kNodeFile;
    input.stated_length = stated;
    files.files["dorinfo2.def"].bytes = "the last caller's copy";
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, Reason::input_pseudo);
    EXPECT_EQ(result.output, model_output(input.bytes.substr(0, stated),
                                          kRateHi.forced_rate_line)
                                 .substr(0, result.output.value_or("").size()));
    // One read past the length, of one byte.
    EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read),
              static_cast<long>(stated / 512 + 1));
  }
}

TEST(RewriteRunTest, CountsAboveWhatWasAskedAreFailures) {
  // A DOS kernel that reports a failed call a success leaves any count.
  const std::pair<Call, Reason> cases[] = {{Call::read, Reason::read_failed},
                                           {Call::write, Reason::write_failed}};
  for (const auto& [call, reason] : cases) {
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = kNodeFile;
    // Copied into a name of its own: clang before 16 cannot capture a
    // structured binding.
    files.faults = [call = call](const CallSite& site) {
      return FaultAction{site.call == call ? Fault::overcount : Fault::none};
    };
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, reason);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// A known limit, kept as a test of today's behaviour: a change that keeps
// both the length and the modification time, as a rewrite within one tick of
// the host's clock can (or one that sets the time back), is not seen. The run
// reports 0 with both callers mixed.
TEST(RewriteRunTest, KnownLimitARewriteKeepingLengthAndStampIsNotSeen) {
  const std::string input = std::string(3000, 'x') + "\r\n" + kNodeFile;
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = input;
  int reads = 0;
  files.meanwhile = [&](Call call) {
    if (call == Call::read && ++reads == 2) {
      std::string& bytes = files.files["dorinfo1.def"].bytes;
      std::fill(bytes.begin(), bytes.end(), 'y');
    }
  };
  const RunResult result = run(files, kRateHi);
  EXPECT_EQ(result.status, kStatusComplete);
  ASSERT_TRUE(result.output);
  EXPECT_EQ(result.output->substr(0, 512), std::string(512, 'x'));
  EXPECT_EQ(result.output->substr(512, 512), std::string(512, 'y'));
}

}  // namespace
}  // namespace tests

namespace tests {
namespace {

// Two things go wrong in one run: the reason is the first the run met, in
// the order of the run, whatever comes after it.
TEST(RewriteRunTest, TheFirstFailureIsTheReason) {
  // A call refused: the nth of its kind that concerns file, counting from
  // 1.
  struct Refusal {
    Call call;
    int nth;
    const char* file;
  };
  struct Case {
    const char* what;
    Refusal first;
    Refusal then;
    bool cut_at_the_refused_read;  // another hand cuts the input then
    Reason reason;
  };
  const Case cases[] = {
      {"a write refused, then the output's close",
       {Call::write, 1, "dorinfo2.def"},
       {Call::close, 1, "dorinfo2.def"},
       false,
       Reason::write_failed},
      {"a read refused, then the last write-out",
       {Call::read, 2, "dorinfo1.def"},
       {Call::write, 1, "dorinfo2.def"},
       false,
       Reason::read_failed},
      {"a read refused, then the output's close",
       {Call::read, 2, "dorinfo1.def"},
       {Call::close, 1, "dorinfo2.def"},
       false,
       Reason::read_failed},
      {"a read refused as the input is cut, then the input's close",
       {Call::read, 2, "dorinfo1.def"},
       {Call::close, 1, "dorinfo1.def"},
       true,
       Reason::read_failed},
      {"a read refused as the input is cut",
       {Call::read, 2, "dorinfo1.def"},
       {Call::read, 2, "dorinfo1.def"},
       true,
       Reason::read_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.files["dorinfo1.def"].bytes = std::string(1000, 'x') + kNodeFile;
    std::map<std::pair<Call, std::string>, int> made;
    files.faults = [&](const CallSite& site) {
      const int nth = ++made[{site.call, site.file}];
      const auto hits = [&](const Refusal& r) {
        return site.call == r.call && nth == r.nth && site.file == r.file;
      };
      return FaultAction{hits(c.first) || hits(c.then) ? Fault::refuse
                                                       : Fault::none};
    };
    int reads = 0;
    files.meanwhile = [&](Call call) {
      if (!c.cut_at_the_refused_read || call != Call::read || ++reads != 2)
        return;
      MemoryFile& input = files.files["dorinfo1.def"];
      input.bytes.resize(700);
      ++input.modified;
    };
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// A file that ends before the length it states was cut, or is no file but
// something that states a length it never gives (a /sys file states 4096
// bytes and gives a few): the run ends 255, however the read that finds the
// end falls against the blocks, and even when the length and modification time
// at the close are as they were at the open.
TEST(RewriteRunTest, InputThatEndsBeforeItsStatedLength) {
  struct Case {
    std::size_t bytes;
    std::size_t stated;
  };
  const Case cases[] = {{23, 4096},  {0, 100},     {0, 1},
                        {512, 1500}, {1000, 1001}, {511, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, stated " +
                 std::to_string(c.stated));
    MemoryFileServices files;
    MemoryFile& input = files.files["dorinfo1.def"];
    while (input.bytes.size() < c.bytes) input.bytes += kNodeFile;
    input.bytes.resize(c.bytes);
    input.stated_length = c.stated;
    const RunResult result = run(files, kRateHi);
    EXPECT_EQ(result.status, kStatusFailed);
    EXPECT_EQ(result.reason, Reason::input_changed);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// The input made by another hand after the look-up found it missing, just
// after the folder was listed: the run goes on as it began, without it. It
// empties the output and ends 255, reading nothing.
TEST(RewriteRunTest, AnInputMadeAfterItWasFoundMissingIsNotRead) {
  MemoryFileServices files;
  files.files["dorinfo2.def"].bytes = "the last caller's copy";
  bool listed = false;
  files.meanwhile = [&](Call call) {
    if (listed && !files.files.contains("dorinfo1.def")) {
      files.files["dorinfo1.def"].bytes = kNodeFile;
    }
    listed = listed || call == Call::list_names;
  };
  const RunResult result = run(files, kRateHi);
  EXPECT_TRUE(listed);
  EXPECT_EQ(result.status, kStatusFailed);
  EXPECT_EQ(result.reason, Reason::no_input);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(files.content("dorinfo1.def"), kNodeFile);
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read), 0);
  EXPECT_EQ(files.open_handles(), 0);
}

}  // namespace
}  // namespace tests
