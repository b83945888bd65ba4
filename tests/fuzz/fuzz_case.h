// One fuzzed run: the input bytes choose the program, a fault and the door
// file. Shared by the fuzzer and by the test that replays its corpus.
#ifndef TESTS_FUZZ_FUZZ_CASE_H_
#define TESTS_FUZZ_FUZZ_CASE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tests {

// Empty when the run kept its promise, otherwise what it broke.
std::string fuzz_case(const std::uint8_t* data, std::size_t size);

}  // namespace tests

#endif  // TESTS_FUZZ_FUZZ_CASE_H_
