// Replays the fuzzer's seed corpus in the ordinary test run, so that every
// input it once found stays a test with any compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/fuzz/fuzz_case.h"

namespace tests {
namespace {

TEST(FuzzCorpusTest, EverySeedKeepsThePromise) {
  int seeds = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(fuzz_case(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        bytes.size()),
              "")
        << entry.path();
    ++seeds;
  }
  EXPECT_GT(seeds, 0) << "no seeds in " << FUZZ_CORPUS_DIR;
}

}  // namespace
}  // namespace tests
