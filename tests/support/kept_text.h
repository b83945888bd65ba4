// A console that keeps every byte it is given, whole at each write, so that
// a test can read what an answer or the line after a run says.
#ifndef TESTS_SUPPORT_KEPT_TEXT_H_
#define TESTS_SUPPORT_KEPT_TEXT_H_

#include <cstddef>
#include <string>

#include "rewriter/command_line.h"

namespace tests {

class KeptText final : public rewriter::TextOutput {
 public:
  rewriter::IoResult write(const char* bytes, std::size_t size) override {
    text.append(bytes, size);
    return {size, rewriter::IoStatus::ok};
  }
  std::string text;
};

}  // namespace tests

#endif  // TESTS_SUPPORT_KEPT_TEXT_H_
