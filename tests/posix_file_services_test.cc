/*
 * Checks the POSIX file services against a real file system. Each test lays out files through
 * folder_, makes its calls through files_, and judges most outcomes from outside with
 * folder_.read, stat or std::filesystem. The names are relative, so the working directory has to
 * be the folder that folder_ writes to.
 */
#include "rewriter/host_file_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/in_temp_folder.h"

namespace rewriter {
namespace {

namespace fs = std::filesystem;

class PosixFileServicesTest : public InTempFolder {
 protected:
  mode_t mode_of(const char* name) {
    struct stat info;
    EXPECT_EQ(::stat(name, &info), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    return info.st_mode & 07777;
  }

  HostFileServices files_;
};

TEST_F(PosixFileServicesTest, Attributes) {
  folder_.write("plain", "x");
  folder_.write("locked", "x");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink("nowhere", "dangling");
  EXPECT_EQ(files_.attributes("plain"), FileAttributes::writable);
  EXPECT_EQ(files_.attributes("locked"), FileAttributes::read_only);
  EXPECT_EQ(files_.attributes("absent"), FileAttributes::missing);
  // The link is there but its target is not, so the answer shows that links are followed.
  EXPECT_EQ(files_.attributes("dangling"), FileAttributes::missing);
}

TEST_F(PosixFileServicesTest, ReadOnlyFileIsRefusedEvenToRoot) {
  folder_.write("locked", "keep");
  fs::permissions("locked", fs::perms::owner_read);
  // Root passes the kernel's permission check, so the refusal has to come from the mode bits
  // themselves.
  EXPECT_EQ(files_.open_write("locked"), kNoHandle);
  EXPECT_EQ(folder_.read("locked"), "keep");
}

TEST_F(PosixFileServicesTest, FoldersCannotBeWritten) {
  fs::create_directory("folder");
  EXPECT_EQ(files_.open_write("folder"), kNoHandle);
  const Handle handle = files_.open_read("folder");
  ASSERT_NE(handle, kNoHandle);  // opens, but reading it fails
  char buffer[16];
  EXPECT_EQ(files_.read(handle, buffer, sizeof buffer).status,
            IoStatus::refused);
  EXPECT_TRUE(files_.close(handle));
}

TEST_F(PosixFileServicesTest, CreateNeverReusesAName) {
  folder_.write("taken", "old");
  fs::create_symlink("elsewhere", "dangling");
  EXPECT_EQ(files_.create("taken"), kNoHandle);
  // A create that followed the link would make its target, which the next check rules out.
  EXPECT_EQ(files_.create("dangling"), kNoHandle);
  EXPECT_FALSE(fs::exists("elsewhere"));

  ::umask(022);
  // Under this mask a request for 0666 ends as 0644.
  const Handle handle = files_.create("fresh");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(mode_of("fresh"), 0644U);
}

TEST_F(PosixFileServicesTest, WriteAndCutKeepTheMode) {
  folder_.write("out", "old content");
  ::chmod("out", 0640);
  // The mode differs from the one a new file got above, so a file replaced instead of rewritten
  // would show.
  const Handle handle = files_.open_write("out");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(folder_.read("out"), "old content");  // not cut by the open
  EXPECT_FALSE(files_.is_character_device(handle));
  // Without the cut, the write would leave "new content".
  EXPECT_TRUE(files_.cut_to_zero(handle));
  const IoResult put = files_.write(handle, "new", 3);
  EXPECT_EQ(put.status, IoStatus::ok);
  EXPECT_EQ(put.count, 3U);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(folder_.read("out"), "new");
  EXPECT_EQ(mode_of("out"), 0640U);
}

TEST_F(PosixFileServicesTest, CharacterDevices) {
  fs::create_symlink("/dev/null", "null");
  const Handle handle = files_.open_write("null");
  ASSERT_NE(handle, kNoHandle);
  // Opened through a link, so the answer must describe the device and not the link.
  EXPECT_TRUE(files_.is_character_device(handle));
  EXPECT_TRUE(files_.close(handle));
}

TEST_F(PosixFileServicesTest, ListsTheFolder) {
  folder_.write("DORINFO1.DEF", "");
  folder_.write("door.exe", "");
  // A set, because a folder lists its names in no fixed order.
  struct Collect final : NameSink {
    void take(const char* name) override { names.insert(name); }
    std::set<std::string> names;
  } sink;
  EXPECT_TRUE(files_.list_names(sink));
  EXPECT_TRUE(sink.names.count("DORINFO1.DEF"));
  EXPECT_TRUE(sink.names.count("door.exe"));
}

}  // namespace
}  // namespace rewriter
