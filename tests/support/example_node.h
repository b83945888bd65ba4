// The example node folder's door file, and what each program makes of it.
#ifndef TESTS_EXAMPLE_NODE_H_
#define TESTS_EXAMPLE_NODE_H_

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/programs.h"
#include "tests/support/source_paths.h"

namespace tests {

inline std::string example_node_file() {
  std::ifstream in(source_path(EXAMPLES_DIR) / "node1" / "dorinfo1.def",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The example file with its rate line, line 5, replaced.
inline std::string example_output(const TestedProgram& program) {
  std::string out = example_node_file();
  const std::string rate = "2400 BAUD,N,8,1\r\n";
  const std::size_t at = out.find(rate);
  return out.replace(at, rate.size(), program.forced);
}

}  // namespace tests

#endif  // TESTS_EXAMPLE_NODE_H_
