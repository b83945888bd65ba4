// What the output door file must hold, worked out from the whole input at
// once, without the line buffer, the stream buffers or any code of the
// rewriter: the tests hold the rewriter against it.
#ifndef TESTS_DOOR_MODEL_H_
#define TESTS_DOOR_MODEL_H_

#include <string>
#include <string_view>

namespace tests {

inline std::string model_output(std::string_view input,
                                std::string_view forced_rate_line) {
  // Cheap enough for the sweeps' million runs: the text is cut at its
  // first Ctrl-Z and rid of every CR at once, and each line holds at most
  // one LF, its last byte.
  std::string text(input.substr(0, input.find('\x1a')));
  std::erase(text, '\r');
  const std::string_view keys[] = {"300 BAUD", "1200 BAUD", "2400 BAUD",
                                   "9600 BAUD", "19200 BAUD"};
  std::string output;
  output.reserve(text.size() + text.size() / 2 + forced_rate_line.size());
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line =
        rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    bool rate = false;
    for (const std::string_view key : keys)
      rate = rate || line.starts_with(key);
    const std::string_view kept = rate ? forced_rate_line : line;
    if (kept.ends_with('\n')) {
      output += kept.substr(0, kept.size() - 1);
      output += "\r\n";
    } else {
      output += kept;
    }
  }
  return output;
}

}  // namespace tests

#endif  // TESTS_DOOR_MODEL_H_
