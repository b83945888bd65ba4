/*
 * Checks HostFileServices against real Windows files and devices, then runs a built program while
 * another thread keeps replacing its output file. The fixture's cases prepare a file through
 * folder_, act on it through files_ by bare name, and look at the result through folder_ again.
 * Bare names resolve against the current directory, so these cases need that to be folder_'s own
 * directory.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hosts/host_file_services.h"
#include "tests/example_node.h"
#include "tests/in_temp_folder.h"
#include "tests/program_runner.h"
#include "tests/programs.h"
#include "tests/source_paths.h"
#include "tests/temp_folder.h"

namespace rewriter {
namespace {

namespace fs = std::filesystem;

class Win32FileServicesTest : public InTempFolder {
 protected:
  // A failed ASSERT_TRUE returns from this helper only; the calling test is marked failed but runs
  // on.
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
  // The cut goes through the open handle, so the file stays the same one and keeps its attributes.
  // Without it, four bytes written over "old content" would leave "new\ncontent".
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
  // An absent file would read as nullopt, so "" also shows that the file was made.
  EXPECT_EQ(folder_.read("fresh"), "");
}

TEST_F(Win32FileServicesTest, FoldersAndDevices) {
  fs::create_directory("folder");
  EXPECT_EQ(files_.open_write("folder"), kNoHandle);
  EXPECT_EQ(files_.open_read("folder"), kNoHandle);
  // A device is no input: it may never end, or wait for ever.
  EXPECT_EQ(files_.open_read("NUL"), kNoHandle);
  EXPECT_EQ(files_.open_read("CONIN$"), kNoHandle);
  // The same device that open_read refuses must open for writing, and be told apart from a plain
  // file.
  const Handle device = files_.open_write("NUL");
  ASSERT_NE(device, kNoHandle);
  EXPECT_TRUE(files_.is_character_device(device));
  EXPECT_TRUE(files_.close(device));
}

TEST_F(Win32FileServicesTest, ReadsBytesAsTheyAre) {
  // Text mode would turn CR LF into LF and take 0x1A as the end of the file; all five bytes must
  // arrive.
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

TEST(Win32HostileFolderTest, NameFlippedToAFileElsewhereDuringRuns) {
  // A thread swaps the output's name, over and over, between a lone file
  // and a second name of a file outside the folder. Whatever the timing,
  // that file is never cut or written.
  const std::string secret = "[boot loader]\r\ntimeout=30\r\n";
  // A hard link needs both names on one volume; both folders are made under the same temporary
  // directory.
  TempFolder elsewhere;
  elsewhere.write("boot.ini", secret);
  TempFolder folder;
  folder.write("dorinfo1.def", example_node_file());
  const std::string name = (folder / "dorinfo2.def").string();
  const std::string lone = (folder / "lone").string();
  const std::string link = (folder / "link").string();
  const std::string outside = (elsewhere / "boot.ini").string();
  std::atomic<bool> stop{false};
  // Failed calls are ignored, as the running program may hold the name open. If a link could not
  // be moved, it stays and the next round moves it. CREATE_ALWAYS only ever empties lone, which is
  // never a name of the outside file.
  std::thread flipper([&] {
    while (!stop) {
      CloseHandle(CreateFileA(lone.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      MoveFileExA(lone.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
      CreateHardLinkA(link.c_str(), outside.c_str(), nullptr);
      MoveFileExA(link.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  });
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int runs = 0;
  // Stops at 300 runs or ten seconds, whichever comes first; the time is looked at only between
  // runs.
  for (; runs < 300 && std::chrono::steady_clock::now() < deadline; ++runs) {
    const int status =
        run_in_folder(folder.path(), source_path(kRateHiProgram.path), {})
            .status;
    // Which file the program meets is down to timing, so both statuses pass. The -1 that
    // run_in_folder gives for a program that did not start fails here.
    EXPECT_TRUE(status == 0 || status == 255) << "status " << status;
  }
  // The thread must be joined before the last check, so that nothing still changes the folders,
  // and before flipper is destroyed, since destroying a joinable thread ends the process.
  stop = true;
  flipper.join();
  EXPECT_EQ(elsewhere.read("boot.ini"), secret) << "after " << runs << " runs";
}

}  // namespace
}  // namespace rewriter
