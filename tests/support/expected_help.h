// The help of each program, word for word, as a person reads it: written
// out here rather than taken from the program's code, so that a change to
// what it prints shows.
#ifndef TESTS_EXPECTED_HELP_H_
#define TESTS_EXPECTED_HELP_H_

#include <string>
#include <string_view>

#include "ratelock/version.h"
#include "tests/support/programs.h"

namespace tests {

// dos: as DOS and Windows show it, with their switches and CR LF.
inline std::string expected_help(const TestedProgram& program, bool dos) {
  std::string rate = program.forced;
  rate.resize(rate.size() - 2);  // its CR LF
  const std::string help_switch = dos ? ", /?" : "    ";
  const std::string verbose_switch = dos ? ", /V" : "    ";
  const std::string lines[] = {
      std::string(program.name) + " " + std::string(rewriter::kVersion) +
          ": locks the rate line of a BBS door information file.",
      "",
      std::string("Reads dorinfo1.def in the current folder and writes a ") +
          "copy, dorinfo2.def,",
      std::string("in which every rate line (one that begins with 300, ") +
          "1200, 2400, 9600 or",
      "19200 BAUD) becomes " + rate + ". Every other line is copied as it",
      "is, and dorinfo1.def is never changed.",
      "",
      "  --help, -h" + help_switch + "     print this help",
      "  --version          print the version",
      "  --verbose, -v" + verbose_switch +
          "  run, then say on standard error how the run ended",
      "Any other argument is ignored.",
      "",
      std::string("Exit status: 0 when dorinfo2.def holds the whole ") +
          "rewritten file, 255 when",
      "it does not (then do not start the door).",
  };
  std::string text;
  for (const std::string& line : lines) text += line + (dos ? "\r\n" : "\n");
  return text;
}

}  // namespace tests

#endif  // TESTS_EXPECTED_HELP_H_
