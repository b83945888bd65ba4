#include "rewriter/rate_rules.h"

#include <algorithm>

namespace rewriter {

bool begins_with_rate_key(std::string_view text) {
  // Most lines begin with a letter, and the first byte of a key rules out
  // the others cheaply.
  if (text.empty()) return false;
  switch (text.front()) {
    case '1':
    case '2':
    case '3':
    case '9':
      break;
    default:
      return false;
  }
  return std::any_of(
      kRateKeys.begin(), kRateKeys.end(),
      [text](std::string_view key) { return text.starts_with(key); });
}

void rewrite_line(std::string_view text, DoorStream& out,
                  const DeliverableSettings& settings, LineProgress& progress) {
  if (progress.at_line_start) {
    progress.replacing = begins_with_rate_key(text);
    if (progress.replacing) write_line(out, settings.forced_rate_line);
  }
  if (!progress.replacing) write_line(out, text);
  progress.at_line_start = text.ends_with('\n');
}

}  // namespace rewriter
