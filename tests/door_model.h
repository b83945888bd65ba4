// What the output door file must hold, worked out from the whole input at
// once, without the line buffer, the stream buffers or any code of the
// rewriter: the tests hold the rewriter against it.
#ifndef TESTS_DOOR_MODEL_H_
#define TESTS_DOOR_MODEL_H_

#include <string>
#include <string_view>

namespace rewriter {

inline std::string model_output(std::string_view input,
                                std::string_view forced_rate_line) {
  std::string text;
  for (const char byte : input) {
    if (byte == '\x1a') break;
    if (byte != '\r') text += byte;
  }
  const std::string_view keys[] = {"300 BAUD", "1200 BAUD", "2400 BAUD",
                                   "9600 BAUD", "19200 BAUD"};
  std::string output;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line =
        rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    bool rate = false;
    for (const std::string_view key : keys)
      rate = rate || line.starts_with(key);
    for (const char byte : rate ? forced_rate_line : line) {
      if (byte == '\n') output += '\r';
      output += byte;
    }
  }
  return output;
}

}  // namespace rewriter

#endif  // TESTS_DOOR_MODEL_H_
