// Each Windows program carries the project's version in its version
// resource, as Windows itself reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/programs.h"

namespace tests {
namespace {

// The signature of a version resource's fixed part and the file type of a
// program, as Windows gives them. Written out here: the header's macros
// build each number by pasting, which leaves clang-tidy a finding it can
// neither place nor be told to pass over.
constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;
constexpr DWORD kProgramFileType = 1;

class VersionResource {
 public:
  explicit VersionResource(const char* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!GetFileVersionInfoA(path, 0, size, data_.data())) data_.clear();
  }

  [[nodiscard]] bool found() const { return !data_.empty(); }

  // A value of the US English, Unicode string table; "" if there is none.
  std::string text(const char* name) {
    const std::string key = std::string(R"(\StringFileInfo\040904B0\)") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data_.data(), key.c_str(),
                        reinterpret_cast<void**>(&value), &length) ||
        value == nullptr || length == 0) {
      return "";
    }
    return {value, length - 1};  // less its terminating zero
  }

  const VS_FIXEDFILEINFO* fixed() {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data_.data(), "\\", reinterpret_cast<void**>(&info),
                        &length) ||
        length < sizeof *info) {
      return nullptr;
    }
    return info;
  }

 private:
  std::vector<char> data_;
};

TEST(Win32VersionTest, EachProgramCarriesTheProjectVersion) {
  for (const TestedProgram& program : kPrograms) {
    SCOPED_TRACE(program.name);
    VersionResource resource(program.path);
    ASSERT_TRUE(resource.found()) << "no version resource";
    EXPECT_EQ(resource.text("FileVersion"), RATELOCK_PROJECT_VERSION);
    EXPECT_EQ(resource.text("ProductVersion"), RATELOCK_PROJECT_VERSION);
    EXPECT_EQ(resource.text("ProductName"), "ratelock");
    EXPECT_EQ(resource.text("InternalName"), program.name);
    EXPECT_EQ(resource.text("OriginalFilename"),
              std::string(program.name) + ".exe");
    const VS_FIXEDFILEINFO* fixed = resource.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, kFixedInfoSignature);
    EXPECT_EQ(fixed->dwFileType, kProgramFileType);
    // The version's numbers, major.minor in the high word and patch in the
    // low one, as "1.0.0" reads.
    const DWORD high = MAKELONG(RATELOCK_PROJECT_VERSION_MINOR,
                                RATELOCK_PROJECT_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, RATELOCK_PROJECT_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
  }
}

}  // namespace
}  // namespace tests
