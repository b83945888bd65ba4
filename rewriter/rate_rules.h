// Rate line rules: which input lines are rate lines, and what the output
// receives in their place.
#ifndef REWRITER_RATE_RULES_H_
#define REWRITER_RATE_RULES_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace rewriter {

// Lines are taken in pieces of at most this many bytes of text, their LF
// counted, not their CRs. A line is judged by its first piece. A write-out
// falls due only once a piece has been read whole.
inline constexpr std::size_t kPieceSize = 79;

// Which lines are replaced, and by what. `replaced` is asked of a line's
// first piece as it would be written, with its CR LF if the line ends in
// it. If yes, `with` (a piece at most, ending in its only LF) takes the
// whole line's place.
struct LineRule {
  bool (*replaced)(std::string_view first_piece);
  std::string_view with;
};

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

bool begins_with_rate_key(std::string_view text);

// The rule of a program's run: every line that begins with a rate key is
// replaced, whole, by the program's forced rate line.
constexpr LineRule rate_line_rule(const DeliverableSettings& settings) {
  return {begins_with_rate_key, settings.forced_rate_line};
}

// Whatever a line held, its key and all, fits the one piece it is judged by.
static_assert(kRateHi.forced_rate_line.size() <= kPieceSize &&
              kRateMid.forced_rate_line.size() <= kPieceSize &&
              kRateLo.forced_rate_line.size() <= kPieceSize);

}  // namespace rewriter

#endif  // REWRITER_RATE_RULES_H_
