// Letter case as the door file names use it: ASCII only.
#ifndef TESTS_ASCII_CASE_H_
#define TESTS_ASCII_CASE_H_

#include <string>

namespace tests {

inline std::string ascii_lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace tests

#endif  // TESTS_ASCII_CASE_H_
