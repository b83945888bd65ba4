// A fixture for tests of a real file services layer, which works on the
// current folder: each test moves into a fresh one and back out after.
#ifndef TESTS_IN_TEMP_FOLDER_H_
#define TESTS_IN_TEMP_FOLDER_H_

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace tests {

class InTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  TempFolder folder_;

 private:
  std::filesystem::path previous_;
};

}  // namespace tests

#endif  // TESTS_IN_TEMP_FOLDER_H_
