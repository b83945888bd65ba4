/*
 * Checks how a command line is turned into an Asked value and how that value is then answered.
 * Tables of cases drive asked_by with one argument, asked_by_arguments with a whole argument list
 * and asked_by_command_tail with a raw DOS tail. The answers go to an in-memory TextOutput, where
 * the text, the number of writes and the returned status can be compared for both consoles. Each
 * test builds its own data, so their order does not matter.
 */
#include "rewriter/command_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ratelock/version.h"
#include "tests/programs.h"

namespace rewriter {
namespace {

constexpr Console kConsoles[] = {Console::posix, Console::dos};

const char* name_of(Console console) {
  return console == Console::dos ? "DOS and Windows" : "POSIX";
}

// A switch has to match whole and in its exact letter case, so a longer, shorter or blank-led
// spelling still expects a run. Only "/?" has different expectations for the two consoles.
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
      {"-v", Asked::run, Asked::run},
      {"/??", Asked::run, Asked::run},
      {" --help", Asked::run, Asked::run},
  };
  for (const Case& c : cases) {
    // The quotes keep the empty argument and the one with a leading blank readable in a failure
    // message.
    SCOPED_TRACE(std::string("\"") + c.argument + "\"");
    EXPECT_EQ(asked_by(c.argument, Console::posix), c.posix);
    EXPECT_EQ(asked_by(c.argument, Console::dos), c.dos);
  }
}

// Arguments are taken in order after the name: "--version", "-h" expects version, while the same
// two kinds of switch the other way round expect help.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is the only end mark, as the vector adds no null pointer after its last element.
    // With no arguments the count is 0 and data() may be null, so nothing may be read through it.
    EXPECT_EQ(asked_by_arguments(static_cast<int>(c.arguments.size()),
                                 c.arguments.data(), Console::posix),
              c.asked);
  }
}

// A program segment prefix's command tail: the length, the text, a CR, and
// what else the rest of the 128 bytes happen to hold.
std::vector<unsigned char> command_tail(const std::string& text,
                                        std::size_t length,
                                        const std::string& after = "\r") {
  // The filler is neither a blank nor a CR, so reading on past the text spoils a switch: " /?"
  // with a length of 200 and no CR runs on as "/?xxx" and must ask nothing.
  std::vector<unsigned char> tail(128, 'x');
  // Passed apart from the text so that a case can make the two disagree.
  tail[0] = static_cast<unsigned char>(length);
  const std::string bytes = text + after;
  // Byte 0 holds the length, which leaves 127 for the text. The longest case, 124 blanks and "
  // /?", ends exactly on tail[127], so a reader stopping one byte early would miss its help
  // switch.
  for (std::size_t i = 0; i < bytes.size() && i + 1 < tail.size(); ++i) {
    tail[i + 1] = static_cast<unsigned char>(bytes[i]);
  }
  return tail;
}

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
      {"only part of a switch", command_tail(" /?x", 4), Asked::run},
      {"a switch past the length", command_tail(" 3", 2, " /?\r"), Asked::run},
      {"a length past the CR", command_tail(" 3", 9, "\r /?"), Asked::run},
      {"a length past the tail's room, no CR", command_tail(" /?", 200, ""),
       Asked::run},
      {"a full tail of 127 bytes, no CR",
       command_tail(std::string(124, ' ') + " /?", 127, ""), Asked::help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asked_by_command_tail(c.tail.data()), c.asked);
  }
}

// Keeps what it is given, or refuses all of it.
class Kept final : public TextOutput {
 public:
  explicit Kept(bool refuse = false) : refuse_(refuse) {}
  bool write(const char* bytes, std::size_t size) override {
    // Counted before the refusal, so a refused call counts too.
    ++writes;
    if (refuse_) return false;
    text.append(bytes, size);
    return true;
  }
  std::string text;
  int writes = 0;

 private:
  bool refuse_;
};

// Splits at each line end and drops it: "a\nb\n" gives "a" and "b". Text after the last line end
// fails the check and is left out of the result; empty text gives no lines and no failure.
std::vector<std::string> lines_of(const std::string& text,
                                  const std::string& line_end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(line_end, start)) != text.npos;
       start = end + line_end.size()) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line has no line end";
  return lines;
}

TEST(CommandLineTest, VersionInTheHostsLineEnd) {
  for (const TestedProgram& program : kPrograms) {
    for (const Console console : kConsoles) {
      SCOPED_TRACE(std::string(program.name) + ", " + name_of(console));
      Kept out;
      EXPECT_EQ(answer(Asked::version, program.settings, console, out), 0);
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
      ASSERT_FALSE(lines.empty());
      // Searching backwards from position 0 can match only there, so this asks whether the line
      // begins with the name and version.
      EXPECT_EQ(lines[0].rfind(std::string(program.name) + " " +
                                   std::string(kVersion) + ": ",
                               0),
                0U)
          << lines[0];
      for (const std::string& line : lines) {
        // An 80-column DOS screen would wrap a longer line and then show
        // its CR LF as a blank line.
        EXPECT_LT(line.size(), 80U) << line;
        // Catches a line end of the wrong kind, such as a lone LF in the DOS text, which the split
        // on CR LF leaves inside a line.
        EXPECT_EQ(line.find_first_of("\r\n"), line.npos) << line;
      }
      std::string rate = program.forced;
      rate.resize(rate.size() - 2);  // its CR LF
      for (const std::string& word :
           {rate, std::string("dorinfo1.def"), std::string("dorinfo2.def"),
            std::string("--help"), std::string("-h"), std::string("--version"),
            std::string("255")}) {
        EXPECT_NE(text.find(word), text.npos) << word;
      }
      // Help must mention "/?" exactly where asked_by is expected to take it as a switch, on the
      // DOS console.
      EXPECT_EQ(text.find("/?") != text.npos, dos);
    }
  }
}

TEST(CommandLineTest, AnOutputThatRefusesFails) {
  for (const Asked asked : {Asked::help, Asked::version}) {
    for (const Console console : kConsoles) {
      SCOPED_TRACE(name_of(console));
      Kept out(true);
      // The same value as kStatusFailed, so an answer that could not be written is not mistaken
      // for the 0 of one that was.
      EXPECT_EQ(answer(asked, kRateMid, console, out), 255);
    }
  }
}

}  // namespace
}  // namespace rewriter
