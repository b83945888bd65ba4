#include "rewriter/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ratelock/version.h"
#include "tests/support/expected_help.h"
#include "tests/support/programs.h"

namespace tests {

using rewriter::answer;
using rewriter::Asked;
using rewriter::asked_by;
using rewriter::asked_by_arguments;
using rewriter::asked_by_command_tail;
using rewriter::Console;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kRateHi;
using rewriter::kRateMid;
using rewriter::kReasons;
using rewriter::kVersion;
using rewriter::Reason;
using rewriter::tell;
using rewriter::TextOutput;

namespace {

constexpr Console kConsoles[] = {Console::posix, Console::dos};

const char* name_of(Console console) {
  return console == Console::dos ? "DOS and Windows" : "POSIX";
}

// An argument counts only when it matches a switch whole. The dash forms are case-sensitive on
// both consoles; the slash forms work on DOS alone, where /V and /v are the same. So "/V" gives
// run on POSIX and verbose on DOS, while "-V" gives run on both.
TEST(CommandLineTest, WhatOneArgumentAsks) {
  struct Case {
    const char* argument;
    Asked posix;
    Asked dos;
  };
  const Case cases[] = {
      {"--help", Asked::help, Asked::help},
      {"-h", Asked::help, Asked::help},
      {"/?", Asked::run, Asked::help},
      {"--version", Asked::version, Asked::version},
      {"--verbose", Asked::verbose, Asked::verbose},
      {"-v", Asked::verbose, Asked::verbose},
      {"/V", Asked::run, Asked::verbose},
      {"/v", Asked::run, Asked::verbose},
      // Node numbers, and what only looks like a switch, run the program.
      {"1", Asked::run, Asked::run},
      {"", Asked::run, Asked::run},
      {"-help", Asked::run, Asked::run},
      {"--HELP", Asked::run, Asked::run},
      {"-H", Asked::run, Asked::run},
      {"/h", Asked::run, Asked::run},
      {"-?", Asked::run, Asked::run},
      {"--help=all", Asked::run, Asked::run},
      {"--helpme", Asked::run, Asked::run},
      {"--versio", Asked::run, Asked::run},
      {"-V", Asked::run, Asked::run},
      {"-vv", Asked::run, Asked::run},
      {"--VERBOSE", Asked::run, Asked::run},
      {"--verbose=1", Asked::run, Asked::run},
      {"--verb", Asked::run, Asked::run},
      {"/verbose", Asked::run, Asked::run},
      {"/??", Asked::run, Asked::run},
      {" --help", Asked::run, Asked::run},
  };
  for (const Case& c : cases) {
    // The quotes make the empty argument and the blank in " --help" visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.argument + "\"");
    EXPECT_EQ(asked_by(c.argument, Console::posix), c.posix);
    EXPECT_EQ(asked_by(c.argument, Console::dos), c.dos);
  }
}

// The first help or version decides; verbose is the result only when neither occurs anywhere in
// the list. So -v then --help gives help, and -h, -v, --version gives help too, since -h comes
// before --version. Element 0 is the program's name and is skipped, even when it reads --help.
TEST(CommandLineTest, TheFirstArgumentThatAsksDecides) {
  struct Case {
    const char* what;
    std::vector<const char*> arguments;  // the program's name first
    Asked asked;
  };
  const Case cases[] = {
      {"no arguments", {"RATEHI"}, Asked::run},
      {"no name either", {}, Asked::run},
      {"a node number", {"RATEHI", "3"}, Asked::run},
      {"help after a node number", {"RATEHI", "3", "--help"}, Asked::help},
      {"version first", {"RATEHI", "--version", "-h"}, Asked::version},
      {"help first", {"RATEHI", "-h", "--version"}, Asked::help},
      {"the name itself asks nothing", {"--help", "3"}, Asked::run},
      {"verbose", {"RATEHI", "-v"}, Asked::verbose},
      {"verbose after a node number",
       {"RATEHI", "3", "--verbose"},
       Asked::verbose},
      {"verbose before a node number", {"RATEHI", "-v", "3"}, Asked::verbose},
      // The help and the version are answered instead of a run.
      {"help after verbose", {"RATEHI", "-v", "--help"}, Asked::help},
      {"version before verbose", {"RATEHI", "--version", "-v"}, Asked::version},
      {"verbose between help and version",
       {"RATEHI", "-h", "-v", "--version"},
       Asked::help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty list passes a count of 0 and a data() that must not be read, so the count has to
    // be looked at before the name is skipped.
    EXPECT_EQ(asked_by_arguments(static_cast<int>(c.arguments.size()),
                                 c.arguments.data(), Console::posix),
              c.asked);
  }
}

// A program segment prefix's command tail: the length, the text, a CR, and
// what else the rest of the 128 bytes happen to hold. Then, where `beyond`
// is given, what follows the prefix in memory.
std::vector<unsigned char> command_tail(const std::string& text,
                                        std::size_t length,
                                        const std::string& after = "\r",
                                        const std::string& beyond = "") {
  // The filler 'x' is neither a blank nor a CR, so bytes that a row does not set cannot end a word
  // or the tail by chance. command_tail(" /?", 3) gives a 3, then " /?" at indexes 1 to 3, a CR at
  // 4 and 'x' from there to 127.
  std::vector<unsigned char> tail(128 + beyond.size(), 'x');
  for (std::size_t i = 0; i < beyond.size(); ++i) {
    tail[128 + i] = static_cast<unsigned char>(beyond[i]);
  }
  // The length comes from the caller and is not derived from the text, so a row can state one that
  // is too short or too long.
  tail[0] = static_cast<unsigned char>(length);
  const std::string bytes = text + after;
  // Index 0 holds the length, so the text starts at 1 and the bound is on i + 1. In the row for a
  // full tail, 124 blanks and " /?" make 127 bytes, which fill indexes 1 to 127 exactly.
  for (std::size_t i = 0; i < bytes.size() && i + 1 < tail.size(); ++i) {
    tail[i + 1] = static_cast<unsigned char>(bytes[i]);
  }
  return tail;
}

// A tail ends at the nearest of three limits: its length byte, its first CR and its 127 bytes of
// room. The row with length 0xFF has 'x' in indexes 1 to 127 and " --help " from 128 on, so a
// reader that went by the length alone would find a switch there. Within the limits, blanks and
// tabs part the words, and the first word counts too, since a tail does not hold the program's
// name.
TEST(CommandLineTest, DosCommandTails) {
  struct Case {
    const char* what;
    std::vector<unsigned char> tail;
    Asked asked;
  };
  const Case cases[] = {
      {"empty", command_tail("", 0), Asked::run},
      {"as COMMAND.COM gives it", command_tail(" /?", 3), Asked::help},
      {"typed against the name (RATEHI/?)", command_tail("/?", 2), Asked::help},
      {"after a node number", command_tail(" 3 --help", 9), Asked::help},
      {"tabs and spaces around it", command_tail(" \t-h\t ", 6), Asked::help},
      {"version before help", command_tail(" --version /?", 13),
       Asked::version},
      {"a node number alone", command_tail(" 3", 2), Asked::run},
      {"verbose", command_tail(" /V", 3), Asked::verbose},
      {"verbose in lower case, typed against the name", command_tail("/v", 2),
       Asked::verbose},
      {"verbose after a node number", command_tail(" 3 -v", 5), Asked::verbose},
      {"help after verbose", command_tail(" /V /?", 6), Asked::help},
      {"version before verbose", command_tail(" --version --verbose", 20),
       Asked::version},
      {"verbose past the length", command_tail(" 3", 2, " /V\r"), Asked::run},
      {"only part of a switch", command_tail(" /?x", 4), Asked::run},
      {"a switch past the length", command_tail(" 3", 2, " /?\r"), Asked::run},
      {"a length past the CR", command_tail(" 3", 9, "\r /?"), Asked::run},
      {"a length past the tail's room, no CR", command_tail(" /?", 200, ""),
       Asked::run},
      {"a switch past the tail's room, a length that reaches it",
       command_tail("", 0xFF, "", " --help "), Asked::run},
      {"a CR inside the length ends the tail", command_tail("3\r--help", 20),
       Asked::run},
      {"a CR inside the length ends the tail, blanks after it",
       command_tail(" 3\r --help --help", 20), Asked::run},
      {"a full tail of 127 bytes, no CR",
       command_tail(std::string(124, ' ') + " /?", 127, ""), Asked::help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asked_by_command_tail(c.tail.data()), c.asked);
  }
}

// A count in a step of Kept's script: every byte it is given, or one more
// than that, which no write can have taken.
constexpr std::size_t kAll = SIZE_MAX;
constexpr std::size_t kMore = SIZE_MAX - 1;

// Keeps what it is given. Each write is answered as the next step of its
// script says, the last step for ever after: that status, and as many of
// the bytes as the step's count (all of them by default). Past kMostWrites
// it refuses, so that a loop that would never end shows as too many writes.
constexpr int kMostWrites = 1000;
class Kept final : public TextOutput {
 public:
  Kept() = default;
  explicit Kept(std::vector<IoResult> script) : script_(std::move(script)) {}
  IoResult write(const char* bytes, std::size_t size) override {
    if (writes == kMostWrites) return {0, IoStatus::refused};
    IoResult step = script_[std::min(static_cast<std::size_t>(writes++),
                                     script_.size() - 1)];
    step.count = step.count == kAll    ? size
                 : step.count == kMore ? size + 1
                                       : std::min(step.count, size);
    if (step.status == IoStatus::ok)
      text.append(bytes, std::min(step.count, size));
    return step;
  }
  std::string text;
  int writes = 0;

 private:
  std::vector<IoResult> script_{{kAll, IoStatus::ok}};
};

// Splits at exactly the given line end, so a stray CR or LF stays inside a line, where the caller
// can look for it. Empty text gives no lines and no failure; callers that need a line must check
// for one.
std::vector<std::string> lines_of(const std::string& text,
                                  const std::string& line_end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(line_end, start)) != std::string::npos;
       start = end + line_end.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  // start stands just past the last line end found, so it equals the size only when the text ends
  // with one: "a\nb" split at "\n" leaves 2 against 3.
  EXPECT_EQ(start, text.size()) << "the last line has no line end";
  return lines;
}

TEST(CommandLineTest, VersionInTheHostsLineEnd) {
  for (const TestedProgram& program : kPrograms) {
    for (const Console console : kConsoles) {
      SCOPED_TRACE(std::string(program.name) + ", " + name_of(console));
      Kept out;
      EXPECT_EQ(answer(Asked::version, program.settings, console, out), 0);
      // The whole text is compared, so nothing may stand before the name or after the one line
      // end.
      EXPECT_EQ(out.text, std::string(program.name) + " " +
                              std::string(kVersion) +
                              (console == Console::dos ? "\r\n" : "\n"));
      EXPECT_EQ(out.writes, 1);
    }
  }
}

TEST(CommandLineTest, HelpReadsOnEveryHost) {
  for (const TestedProgram& program : kPrograms) {
    for (const Console console : kConsoles) {
      SCOPED_TRACE(std::string(program.name) + ", " + name_of(console));
      Kept out;
      EXPECT_EQ(answer(Asked::help, program.settings, console, out), 0);
      EXPECT_EQ(out.writes, 1);  // in one piece
      const std::string& text = out.text;
      const bool dos = console == Console::dos;
      const auto lines = lines_of(text, dos ? "\r\n" : "\n");
      // Stops the test here, because lines[0] below needs at least one line.
      ASSERT_FALSE(lines.empty());
      // With position 0, rfind can match only at the very start, so a result of 0 means that the
      // line begins with this text.
      EXPECT_EQ(lines[0].rfind(std::string(program.name) + " " +
                                   std::string(kVersion) + ": ",
                               0),
                0U)
          << lines[0];
      for (const std::string& line : lines) {
        // An 80-column DOS screen would wrap a longer line and then show
        // its CR LF as a blank line.
        EXPECT_LT(line.size(), 80U) << line;
        // After a split at LF this catches the CR of a DOS line end on a POSIX console; after a
        // split at CR LF it catches either byte standing alone.
        EXPECT_EQ(line.find_first_of("\r\n"), line.npos) << line;
      }
      std::string rate = program.forced;
      // The help ends its lines in the console's own way, so the CR LF stored with the rate must
      // not be part of the search. The subtraction needs a forced text of at least two bytes.
      rate.resize(rate.size() - 2);  // its CR LF
      for (const std::string& word :
           {rate, std::string("dorinfo1.def"), std::string("dorinfo2.def"),
            std::string("--help"), std::string("-h"), std::string("--version"),
            std::string("--verbose"), std::string("-v"), std::string("255")}) {
        EXPECT_NE(text.find(word), text.npos) << word;
      }
      // The slash forms must be offered where they are switches and left out where they would
      // merely start a run.
      EXPECT_EQ(text.find("/?") != text.npos, dos);
      EXPECT_EQ(text.find("/V") != text.npos, dos);
    }
  }
}

TEST(CommandLineTest, TheHelpWordForWord) {
  // Each part it names filled in whole, the rate line without its line
  // end, so that no line breaks in two.
  for (const TestedProgram& program : kPrograms) {
    for (const Console console : kConsoles) {
      SCOPED_TRACE(std::string(program.name) + ", " + name_of(console));
      Kept out;
      EXPECT_EQ(answer(Asked::help, program.settings, console, out), 0);
      EXPECT_EQ(out.text, expected_help(program, console == Console::dos));
    }
  }
}

// Whatever a console takes of a write, the answer goes out whole or its
// status says it did not, and no write that takes nothing repeats for ever.
TEST(CommandLineTest, AnAnswerGoesOutWholeOrFails) {
  struct Case {
    const char* what;
    std::vector<IoResult> script;
    int status;
    int writes;  // how many a failure takes; 0 for a whole answer
  };
  const Case cases[] = {
      {"refused", {{0, IoStatus::refused}}, 255, 1},
      {"refused with a count", {{5, IoStatus::refused}}, 255, 1},
      {"seven bytes a write", {{7, IoStatus::ok}}, 0, 0},
      {"interrupted, then taken",
       {{0, IoStatus::interrupted},
        {0, IoStatus::interrupted},
        {kAll, IoStatus::ok}},
       0,
       0},
      {"nothing taken", {{0, IoStatus::ok}}, 255, 1},
      {"more taken than given", {{kMore, IoStatus::ok}}, 255, 1},
      {"the disk full after a first part",
       {{7, IoStatus::ok}, {0, IoStatus::no_room}},
       255,
       2},
  };
  for (const Case& c : cases) {
    for (const Asked asked : {Asked::help, Asked::version}) {
      for (const Console console : kConsoles) {
        SCOPED_TRACE(std::string(c.what) + ", " + name_of(console));
        Kept whole;
        answer(asked, kRateMid, console, whole);
        Kept out(c.script);
        EXPECT_EQ(answer(asked, kRateMid, console, out), c.status);
        if (c.status == 0) {
          EXPECT_EQ(out.text, whole.text);
          EXPECT_LT(out.writes, kMostWrites);
        } else {
          EXPECT_EQ(out.writes, c.writes);
        }
      }
    }
  }
}

// The line after a run: the program's name, whether the output was
// written, and if not why, in a word the sysop can act on. Each reason
// names what it stands for, so that texts and reasons cannot slip apart.
TEST(CommandLineTest, TheLineAfterARunSaysWhy) {
  struct Case {
    Reason reason;
    const char* says;  // a part of its text
  };
  const Case cases[] = {
      {Reason::written, "dorinfo2.def written"},
      {Reason::folder_unlisted, "folder"},
      {Reason::no_input, "dorinfo1.def is missing"},
      {Reason::input_unopened, "dorinfo1.def cannot be read"},
      {Reason::read_failed, "dorinfo1.def could not be read to its end"},
      {Reason::input_changed, "dorinfo1.def changed while it was read"},
      {Reason::output_unopened, "dorinfo2.def cannot be created or opened"},
      {Reason::output_busy, "another program or run"},
      {Reason::output_unlocked, "locked"},
      {Reason::output_not_own, "a link"},
      {Reason::output_is_input, "dorinfo1.def under another name"},
      {Reason::output_uncut, "emptied"},
      {Reason::disk_full, "disk is full"},
      {Reason::write_failed, "dorinfo2.def could not be written"},
      {Reason::output_changed, "changed"},
      {Reason::close_failed, "closed"},
      {Reason::no_handles, "no file handle"},
      {Reason::input_pseudo, "dorinfo1.def is a pseudo-file"},
      {Reason::output_read_only, "dorinfo2.def is read-only"},
      {Reason::output_is_folder, "dorinfo2.def is a folder"},
      {Reason::output_denied, "dorinfo2.def may not be written by this user"},
      {Reason::folder_denied, "cannot be made in the folder"},
      {Reason::output_unkept, "did not keep what was written"},
      {Reason::output_readable, "read by more users than dorinfo1.def"},
      {Reason::output_stalled, "took nothing for 10 seconds"},
  };
  ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kReasons));
  for (const Console console : kConsoles) {
    const std::string line_end = console == Console::dos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(console)) + ", " + c.says);
      Kept out;
      tell(c.reason, "", "", kRateMid, console, out);
      EXPECT_EQ(out.writes, 1);  // in one piece
      const std::string start =
          c.reason == Reason::written ? "RATEMID: " : "RATEMID: not written: ";
      ASSERT_EQ(lines_of(out.text, line_end).size(), 1U) << out.text;
      const std::string line = lines_of(out.text, line_end)[0];
      EXPECT_EQ(line.rfind(start, 0), 0U) << line;
      EXPECT_NE(line.find(c.says, start.size()), line.npos) << line;
      // The longest name, on an 80-column DOS screen.
      EXPECT_LT(line.size(), 80U) << line;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0) << line;
      lines.push_back(line);
    }
  }
}

// The folder goes after the program's name, and the system's cause after
// the reason, each with its colon. Each is left out, with its colon, when
// the host told none. A host's words are written as they are, whatever
// bytes they hold; a folder too long for the line keeps its last part.
TEST(CommandLineTest, TheLineNamesTheFolderAndTheSystemsCause) {
  const std::string deep = "/bbs" + std::string(700, 'x') + "/node1";
  struct Case {
    const char* what;
    Reason reason;
    std::string folder;
    std::string cause;
    std::string line;  // in LF form
  };
  const Case cases[] = {
      {"both", Reason::output_read_only, "/bbs/node1", "Permission denied",
       "RATEHI: /bbs/node1: not written: dorinfo2.def is read-only: "
       "Permission denied\n"},
      {"a DOS folder", Reason::no_input, "C:\\BBS\\NODE1", "",
       "RATEHI: C:\\BBS\\NODE1: not written: dorinfo1.def is missing\n"},
      {"written", Reason::written, "/bbs/node1", "",
       "RATEHI: /bbs/node1: dorinfo2.def written\n"},
      {"no folder told", Reason::no_handles, "", "Too many open files",
       "RATEHI: not written: no file handle was left for the run: Too many "
       "open files\n"},
      {"bytes that stand for parts in the texts' forms", Reason::disk_full,
       std::string("/b\0\5", 4), std::string("\6", 1),
       std::string(
           "RATEHI: /b\0\5: not written: the disk is full: \6\n",
           sizeof "RATEHI: /b\0\5: not written: the disk is full: \6\n" - 1)},
      {"names of parts in the texts' forms", Reason::written, "/{input}",
       "{program}", "RATEHI: /{input}: dorinfo2.def written: {program}\n"},
      {"a folder too long for the line", Reason::written, deep, "",
       "RATEHI: ..." + deep.substr(deep.size() - 600) +
           ": dorinfo2.def written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Console console : kConsoles) {
      Kept out;
      tell(c.reason, c.folder, c.cause, kRateHi, console, out);
      EXPECT_EQ(out.writes, 1);
      std::string expected = c.line;
      if (console == Console::dos) {
        expected.pop_back();
        expected += "\r\n";
      }
      EXPECT_EQ(out.text, expected);
    }
  }
}

}  // namespace
}  // namespace tests
