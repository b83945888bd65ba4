// Door files the fault sweeps run over, over the double and the real
// layers alike, and the pieces the block-edge sweep builds its files of.
#ifndef TESTS_SWEEP_INPUTS_H_
#define TESTS_SWEEP_INPUTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tests {

inline const std::string kSweepNodeFile =
    "THE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n"
    "JOHN\r\nDOE\r\nSPRINGFIELD, IL\r\n1\r\n100\r\n546\r\n-1\r\n";

// Over three stream blocks, so that faults fall between write-outs.
inline std::string many_blocks() {
  std::string input;
  while (input.size() < 3 * 512 + 100) input += kSweepNodeFile;
  return input;
}

// Every way a line may end as the bytes stand: a lone CR is dropped, so
// that CR alone ends nothing, and a CR after an LF is the next line's.
inline constexpr std::string_view kLineEnds[] = {"\r\n", "\n", "\r", "\n\r",
                                                 "\r\r\n"};

// Whole lines ending in CR LF, size bytes in all, of the kind the common
// case copies in one run: text of up to 38 bytes, and an LF alone where
// one byte is left over.
inline std::string filler_lines(std::size_t size) {
  std::string lines;
  while (lines.size() < size) {
    const std::size_t left = size - lines.size();
    if (left == 1) {
      lines += '\n';
    } else {
      const std::size_t text = left >= 42 ? 38 : left - 2;
      for (std::size_t i = 0; i < text; ++i) {
        lines += static_cast<char>('a' + (lines.size() + i) % 26);
      }
      lines += "\r\n";
    }
  }
  return lines;
}

// A line's text to test the rate rules at their edges, without its line
// end, and what it is for a failure message.
struct EdgeLine {
  std::string text;
  std::string what;
};

// Plain text and numbers of every length from 0 to longest; each rate key
// at exactly its length and with a tail up to longest; and near misses of
// each key, in its first and in its last byte, at its length and with a
// tail. The keys are written out here as the model has them, not taken
// from the rewriter.
inline std::vector<EdgeLine> edge_lines(std::size_t longest) {
  const auto cycled = [](std::string_view pattern, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += pattern[i % pattern.size()];
    return text;
  };
  const auto tailed = [&](const std::string& start, std::size_t size) {
    return start + cycled(",N,8,1 E-7-2 ", size - start.size());
  };
  std::vector<EdgeLine> lines;
  for (std::size_t size = 0; size <= longest; ++size) {
    const std::string length = ", " + std::to_string(size) + " bytes";
    lines.push_back({cycled("SPRINGFIELD, IL ", size), "text" + length});
    // Digits as a key's first bytes are, with no key among them.
    if (size > 0) lines.push_back({cycled("1920", size), "number" + length});
  }
  for (const std::string key :
       {"300 BAUD", "1200 BAUD", "2400 BAUD", "9600 BAUD", "19200 BAUD"}) {
    std::string first = key;  // a digit that begins another key, or none
    first[0] = first[0] == '9' ? '1' : static_cast<char>(first[0] + 1);
    std::string last = key;
    last.back() = 'X';
    for (std::size_t size = key.size(); size <= longest; ++size) {
      const std::string length = ", " + std::to_string(size) + " bytes";
      lines.push_back({tailed(key, size), key + length});
      lines.push_back({tailed(first, size), first + length});
      lines.push_back({tailed(last, size), last + length});
    }
  }
  return lines;
}

}  // namespace tests

#endif  // TESTS_SWEEP_INPUTS_H_
