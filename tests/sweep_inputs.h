// Door files the fault sweeps run over, over the double and the real
// layers alike.
#ifndef TESTS_SWEEP_INPUTS_H_
#define TESTS_SWEEP_INPUTS_H_

#include <string>

namespace rewriter {

inline const std::string kSweepNodeFile =
    "THE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n"
    "JOHN\r\nDOE\r\nSPRINGFIELD, IL\r\n1\r\n100\r\n546\r\n-1\r\n";

// Over three stream blocks, so that faults fall between write-outs.
inline std::string many_blocks() {
  std::string input;
  while (input.size() < 3 * 512 + 100) input += kSweepNodeFile;
  return input;
}

}  // namespace rewriter

#endif  // TESTS_SWEEP_INPUTS_H_
