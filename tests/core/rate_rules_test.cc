#include "rewriter/rate_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/runs.h"
#include "tests/support/programs.h"

namespace tests {
namespace {

// What one input line becomes: the program's forced rate line, or itself.
enum class Outcome { forced, copied };

struct LineCase {
  const char* what;
  // A std::string, because some cases hold a zero byte, where a C string would end.
  std::string line;  // without its line end
  Outcome outcome;   // the same for all three programs
};

TEST(RateRulesTest, EachLineOnItsOwn) {
  // A key must match from the line's first byte, in upper case and with one blank; what follows it
  // is ignored. So "300 BAUDX" is forced on its first 8 bytes, while "300  BAUD" differs at the
  // fifth. The cases with a zero byte give their length, 9 or 11, or the literal would stop at the
  // zero.
  const LineCase cases[] = {
      {"300 key", "300 BAUD,N,8,1", Outcome::forced},
      {"1200 key", "1200 BAUD,N,8,1", Outcome::forced},
      {"2400 key, other framing dropped", "2400 BAUD,E,7,1", Outcome::forced},
      {"9600 key", "9600 BAUD,N,8,1", Outcome::forced},
      {"19200 key", "19200 BAUD,N,8,1", Outcome::forced},
      {"key alone", "2400 BAUD", Outcome::forced},
      {"only the key's length counts", "300 BAUDX", Outcome::forced},
      {"rate with no key", "600 BAUD,N,8,1", Outcome::copied},
      {"4800 has no key", "4800 BAUD,N,8,1", Outcome::copied},
      {"14400 has no key", "14400 BAUD,N,8,1", Outcome::copied},
      {"38400 has no key", "38400 BAUD,N,8,1", Outcome::copied},
      {"0 BAUD", "0 BAUD,N,8,1", Outcome::copied},
      {"number without BAUD", "300", Outcome::copied},
      {"lower case", "300 baud", Outcome::copied},
      {"no blank", "300BAUD", Outcome::copied},
      {"two blanks", "300  BAUD", Outcome::copied},
      {"leading blank", " 300 BAUD", Outcome::copied},
      {"key shortened", "2400 BAU", Outcome::copied},
      // The last byte of a key is compared too, past its whole words.
      {"last byte of a 9-byte key", "2400 BAUX,N,8,1", Outcome::copied},
      {"last byte of a 10-byte key", "19200 BAUx", Outcome::copied},
      {"last byte of the 8-byte key", "300 BAUd", Outcome::copied},
      {"next to last byte of a 10-byte key", "19200 BAxD", Outcome::copied},
      {"minutes left", "546", Outcome::copied},
      {"security level", "500", Outcome::copied},
      {"large number", "32767", Outcome::copied},
      {"negative number", "-1", Outcome::copied},
      {"port", "COM1", Outcome::copied},
      {"empty line", "", Outcome::copied},
      {"zero byte in the key", std::string("2400\0BAUD", 9), Outcome::copied},
      {"zero byte after the key", std::string("2400 BAUD\0x", 11),
       Outcome::forced},
  };
  for (const TestedProgram& program : kPrograms) {
    for (const LineCase& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.what);
      const std::string line = c.line + "\r\n";
      const RunResult result =
          run(program.settings, "COM1\r\n" + line + "JOHN\r\n");
      // The forced text brings its own line end, as the copied line does here, so nothing is added
      // after either.
      const std::string middle =
          c.outcome == Outcome::forced ? program.forced : line;
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, "COM1\r\n" + middle + "JOHN\r\n");
    }
  }
}

TEST(RateRulesTest, WholeFiles) {
  struct Case {
    const char* what;
    std::string input;
    std::string output;  // with F for the forced rate line
  };
  // With 79 bytes before it, a key starts at byte 80. It must stay data even if the line is
  // handled in pieces of 79 bytes.
  const std::string A79(79, 'A');
  // F stands for the line end too, hence "FJOHN" with nothing between. Rate lines of 78 and 79
  // bytes (9 of key plus 69 or 70 commas) stand side by side, so that a limit between them would
  // show.
  const Case cases[] = {
      {"every rate line is replaced",
       "COM1\r\n2400 BAUD,N,8,1\r\nJOHN\r\n1200 BAUD,N,8,1\r\n",
       "COM1\r\nFJOHN\r\nF"},
      {"no line is left out", "COM1\r\n2400 BAUD,N,8,1\r\n500\r\n45\r\n",
       "COM1\r\nF500\r\n45\r\n"},
      {"a last rate line gains its line end", "COM1\r\n2400 BAUD", "COM1\r\nF"},
      {"a last line keeps its lack of one", "COM1\r\nJOHN", "COM1\r\nJOHN"},
      {"a long line is copied whole", std::string(100, 'A') + "\r\n",
       std::string(100, 'A') + "\r\n"},
      {"a long rate line is replaced whole, its LF too",
       "9600 BAUD" + std::string(70, ',') + "\r\nX\r\n", "FX\r\n"},
      {"a rate line of 78 bytes", "9600 BAUD" + std::string(69, ',') + "\r\n",
       "F"},
      {"a very long rate line", "2400 BAUD" + std::string(300, '-') + "\r\n",
       "F"},
      {"a long line is copied whole after a number",
       "500" + std::string(96, 'X') + "\r\n",
       "500" + std::string(96, 'X') + "\r\n"},
      {"a key in the middle of a long line is data",
       A79 + "2400 BAUD,N,8,1\r\n", A79 + "2400 BAUD,N,8,1\r\n"},
      {"the line after a long line is decided afresh",
       A79 + "A\r\n2400 BAUD\r\n", A79 + "A\r\nF"},
      // No shorter line holds a key, and these are just long enough.
      {"lines of exactly a key's length amid others",
       "JOHN\r\n300 BAUD\r\nX\r\n19200 BAUD\r\nY\r\n", "JOHN\r\nFX\r\nFY\r\n"},
  };
  for (const TestedProgram& program : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.what);
      std::string expected;
      // Every F is swapped for the program's text, so no expected output may hold a literal F.
      // "COM1\r\nF" becomes COM1 and its line end, then the forced line.
      for (char byte : c.output) {
        expected +=
            byte == 'F' ? std::string(program.forced) : std::string(1, byte);
      }
      const RunResult result = run(program.settings, c.input);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, expected);
    }
  }
}

}  // namespace
}  // namespace tests
