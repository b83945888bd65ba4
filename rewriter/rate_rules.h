// Rate line rules: which input lines are rate lines, and what the output
// receives for each line.
#ifndef REWRITER_RATE_RULES_H_
#define REWRITER_RATE_RULES_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "rewriter/door_stream.h"

namespace rewriter {

// What sets one program apart from the others.
struct DeliverableSettings {
  std::string_view forced_rate_line;  // ends with one LF
  std::string_view name;              // as its help names it
};

inline constexpr DeliverableSettings kRateHi{"38400 BAUD,N,8,1\n", "RATEHI"};
inline constexpr DeliverableSettings kRateMid{"19200 BAUD,N,8,1\n", "RATEMID"};
inline constexpr DeliverableSettings kRateLo{"9600 BAUD,N,8,1\n", "RATELO"};

// Byte-exact prefixes: no case folding, no blanks skipped. None is the start
// of another, so a line matches at most one.
inline constexpr std::array<std::string_view, 5> kRateKeys{
    "300 BAUD", "1200 BAUD", "2400 BAUD", "9600 BAUD", "19200 BAUD"};

// The length of the shortest key: no shorter line text begins with one.
inline constexpr std::size_t kShortestRateKey = [] {
  std::size_t shortest = kRateKeys[0].size();
  for (const std::string_view key : kRateKeys) {
    shortest = std::min(shortest, key.size());
  }
  return shortest;
}();

bool begins_with_rate_key(std::string_view text);

// Where the next line text stands in its input line. A line longer than the
// line buffer arrives in pieces, and the whole line is decided by its first.
struct LineProgress {
  bool at_line_start = true;
  bool replacing = false;  // the current line is a rate line
};

// Writes to out what the line text text becomes: the forced rate line in
// place of a rate line, every other line unchanged. Every input line gives
// exactly one output line.
void rewrite_line(std::string_view text, DoorStream& out,
                  const DeliverableSettings& settings, LineProgress& progress);

}  // namespace rewriter

#endif  // REWRITER_RATE_RULES_H_
