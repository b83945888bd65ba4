#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "rewriter/host_file_services.h"
#include "tests/in_temp_folder.h"

namespace rewriter {
namespace {

namespace fs = std::filesystem;

class Win32FileServicesTest : public InTempFolder {
 protected:
  static void set_attributes(const char* name, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesA(name, attributes));
  }

  HostFileServices files_;
};

TEST_F(Win32FileServicesTest, ReadOnlyAttributeIsRefused) {
  folder_.write("locked", "keep");
  set_attributes("locked", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(files_.attributes("locked"), FileAttributes::read_only);
  EXPECT_EQ(files_.open_write("locked"), kNoHandle);
  set_attributes("locked", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(folder_.read("locked"), "keep");
  EXPECT_EQ(files_.attributes("absent"), FileAttributes::missing);
}

TEST_F(Win32FileServicesTest, CutKeepsTheAttributes) {
  folder_.write("out", "old content");
  set_attributes("out", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const Handle handle = files_.open_write("out");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_FALSE(files_.is_character_device(handle));
  EXPECT_TRUE(files_.cut_to_zero(handle));
  const IoResult put = files_.write(handle, "new\n", 4);
  EXPECT_EQ(put.status, IoStatus::ok);
  EXPECT_EQ(put.count, 4U);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(folder_.read("out"), "new\n");  // binary: no CR added
  EXPECT_TRUE(GetFileAttributesA("out") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Win32FileServicesTest, CreateNeverReusesAName) {
  folder_.write("taken", "old");
  EXPECT_EQ(files_.create("taken"), kNoHandle);
  const Handle handle = files_.create("fresh");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(folder_.read("fresh"), "");
}

TEST_F(Win32FileServicesTest, FoldersAndDevices) {
  fs::create_directory("folder");
  EXPECT_EQ(files_.open_write("folder"), kNoHandle);
  EXPECT_EQ(files_.open_read("folder"), kNoHandle);
  // A device is no input: it may never end, or wait for ever.
  EXPECT_EQ(files_.open_read("NUL"), kNoHandle);
  EXPECT_EQ(files_.open_read("CONIN$"), kNoHandle);
  const Handle device = files_.open_write("NUL");
  ASSERT_NE(device, kNoHandle);
  EXPECT_TRUE(files_.is_character_device(device));
  EXPECT_TRUE(files_.close(device));
}

TEST_F(Win32FileServicesTest, ReadsBytesAsTheyAre) {
  folder_.write("in", "A\r\nB\x1a");
  const Handle handle = files_.open_read("in");
  ASSERT_NE(handle, kNoHandle);
  char buffer[16];
  const IoResult got = files_.read(handle, buffer, sizeof buffer);
  EXPECT_EQ(got.status, IoStatus::ok);
  EXPECT_EQ(std::string(buffer, got.count), "A\r\nB\x1a");
  EXPECT_EQ(files_.read(handle, buffer, sizeof buffer).count, 0U);
  EXPECT_TRUE(files_.close(handle));
}

}  // namespace
}  // namespace rewriter
