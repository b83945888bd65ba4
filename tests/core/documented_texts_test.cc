// The line after a run as the documents give it. README.md, the manual
// page and each README.TXT take their lists of reasons from
// texts/reasons.txt. Every reason listed there must be what the programs
// print, byte for byte and in the programs' order.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "rewriter/command_line.h"
#include "tests/support/kept_text.h"
#include "tests/support/programs.h"
#include "tests/support/source_paths.h"

namespace tests {

using rewriter::Console;
using rewriter::kReasons;
using rewriter::Reason;
using rewriter::tell;

namespace {

// The reasons' texts, each an unindented line that is no note.
std::vector<std::string> listed_reasons() {
  std::ifstream in(source_path(TEXTS_DIR) / "reasons.txt", std::ios::binary);
  EXPECT_TRUE(in) << "no texts/reasons.txt";
  std::vector<std::string> reasons;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#' && line[0] != ' ') {
      reasons.push_back(line);
    }
  }
  return reasons;
}

TEST(DocumentedTextsTest, TheReasonsListedAreThosePrinted) {
  const std::vector<std::string> listed = listed_reasons();
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kReasons));
  for (const TestedProgram& program : kPrograms) {
    for (int i = 0; i < kReasons; ++i) {
      const auto reason = static_cast<Reason>(i);
      KeptText out;
      tell(reason, "", "", program.settings, Console::posix, out);
      const std::string start =
          std::string(program.name) +
          (reason == Reason::written ? ": " : ": not written: ");
      EXPECT_EQ(out.text, start + listed[static_cast<std::size_t>(i)] + "\n");
    }
  }
}

}  // namespace
}  // namespace tests
