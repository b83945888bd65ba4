// What only the POSIX layer has: modes, links, FIFOs, devices, interrupted
// calls. The rest is in file_layer_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction is POSIX's
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/host_file_services.h"
#include "rewriter/door_stream.h"
#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/in_temp_folder.h"
#include "tests/hosts/system_seam.h"

namespace tests {

using hosts::HostFileServices;
using rewriter::check_name;
using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::Handle;
using rewriter::HostError;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kNoHandle;
using rewriter::kRateHi;
using rewriter::kStatusComplete;
using rewriter::kStatusFailed;
using rewriter::LockState;
using rewriter::NameCheck;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::Reason;
using rewriter::Refusal;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

namespace fs = std::filesystem;

class PosixFileServicesTest : public InTempFolder {
 protected:
  static mode_t mode_of(const char* name) {
    struct stat info;
    EXPECT_EQ(::stat(name, &info), 0);
    return info.st_mode & 07777;
  }

  HostFileServices files_;
};

TEST_F(PosixFileServicesTest, DanglingLinks) {
  fs::create_symlink("nowhere", "dangling");
  EXPECT_FALSE(files_.exists("dangling"));
  // Never followed to make a file elsewhere.
  EXPECT_EQ(files_.create("dangling", nullptr).handle, kNoHandle);
  EXPECT_FALSE(fs::exists("nowhere"));
}

TEST_F(PosixFileServicesTest, ReadOnlyOutputIsLeftAloneEvenByRoot) {
  // Root may open it for writing all the same; it is told read-only.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "keep");
  fs::permissions("dorinfo2.def", fs::perms::owner_read);
  const Opened opened = files_.open_write("dorinfo2.def");
  if (opened.handle != kNoHandle) {
    EXPECT_TRUE(opened.facts.read_only);
    EXPECT_TRUE(files_.close(opened.handle));
  }
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::output_read_only);
  // Refused by the system, or by the run as root.
  const HostError refused{Refusal::read_only, EACCES};
  EXPECT_EQ(outcome.cause, opened.handle == kNoHandle ? refused : HostError{});
  EXPECT_EQ(folder_.read("dorinfo2.def"), "keep");
}

TEST_F(PosixFileServicesTest, NewFilesAndCutFilesKeepTheirModes) {
  // A new file is 0666 less the umask, as any program makes files.
  const mode_t previous = ::umask(0);
  for (const mode_t mask : {0000U, 0002U, 0022U, 0027U, 0077U}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    const Handle fresh = files_.create("fresh", nullptr).handle;
    ASSERT_NE(fresh, kNoHandle);
    EXPECT_TRUE(files_.close(fresh));
    EXPECT_EQ(mode_of("fresh"), 0666U & ~mask);
    fs::remove("fresh");
  }
  ::umask(previous);

  folder_.write("out", "old content");
  ::chmod("out", 0640);
  const Handle handle = files_.open_write("out").handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_TRUE(files_.truncate(handle, "out"));
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(mode_of("out"), 0640U);
}

TEST_F(PosixFileServicesTest, ANewFileIsNoMoreReadableThanTheFileItIsLike) {
  // The group and the others may read and write the new file as they may
  // the model; the owner always may read and write it; no one may execute
  // it; the umask takes away.
  struct Case {
    mode_t model;
    mode_t mask;
    mode_t made;
  };
  const Case cases[] = {
      {0600, 0022, 0600}, {0640, 0022, 0640}, {0644, 0022, 0644},
      {0604, 0022, 0604}, {0644, 0000, 0644}, {0644, 0027, 0640},
      {0444, 0022, 0644}, {0000, 0000, 0600}, {0755, 0002, 0644},
      {0666, 0000, 0666}, {0662, 0000, 0662}, {0666, 0007, 0660},
      {0400, 0022, 0600}, {0044, 0000, 0644},
  };
  const mode_t previous = ::umask(0);
  folder_.write("model", "secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " under " + std::to_string(c.mask));
    ::chmod("model", c.model);
    ::umask(c.mask);
    const Opened model = files_.open_read("model");
    ASSERT_NE(model.handle, kNoHandle);
    const Handle fresh = files_.create("fresh", &model.facts).handle;
    ASSERT_NE(fresh, kNoHandle);
    EXPECT_TRUE(files_.close(fresh));
    EXPECT_EQ(mode_of("fresh"), c.made);
    EXPECT_TRUE(files_.close(model.handle));
    fs::remove("fresh");
  }
  ::umask(previous);
}

TEST_F(PosixFileServicesTest, AnOpenWhoseLookIsRefusedIsRefused) {
  // The type, the mode and the link count of a file the host would not
  // describe are unknown: no such file is used, and its handle goes.
  folder_.write("file", "x");
  fs::create_symlink("/dev/null", "device");
  for (const char* name : {"file", "device"}) {
    SCOPED_TRACE(name);
    const SeamFaults seam([](const SystemCall& call) {
      return call.name == "fstat" ? SystemFault{SystemFault::refuse}
                                  : SystemFault{};
    });
    EXPECT_EQ(files_.open_read(name).handle, kNoHandle);
    EXPECT_EQ(files_.open_write(name).handle, kNoHandle);
    EXPECT_EQ(system_seam().open_handles(), 0);
  }
}

TEST_F(PosixFileServicesTest, PseudoFilesStateALengthTheyDoNotKeep) {
  // What the run is up against: regular files by their type, with a
  // length that says nothing of what a read gives.
  const Opened opened = files_.open_read("/proc/self/environ");
  const Handle handle = opened.handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(opened.facts.kind, FileKind::regular);
  EXPECT_EQ(files_.state(handle)->length, 0U);
  char byte;
  EXPECT_EQ(files_.read(handle, &byte, 1).count, 1U);
  EXPECT_TRUE(files_.close(handle));
}

TEST_F(PosixFileServicesTest, SymbolicLinksAreReadButNeverWritten) {
  folder_.write("real", "data");
  fs::create_symlink("real", "link");
  fs::create_symlink("/dev/null", "null");
  const Opened read = files_.open_read("link");
  ASSERT_NE(read.handle, kNoHandle);
  EXPECT_EQ(read.facts.kind, FileKind::regular);  // the file it leads to
  EXPECT_TRUE(files_.close(read.handle));
  EXPECT_EQ(files_.open_write("link").handle, kNoHandle);
  EXPECT_EQ(files_.open_write("null").handle, kNoHandle);
  EXPECT_EQ(folder_.read("real"), "data");
}

TEST_F(PosixFileServicesTest, DevicesAreToldForWhatTheyAre) {
  // An endless, a failing and a blocking device, and one that is empty,
  // each also behind a link; and a run with one as its input, left alone.
  for (const char* device :
       {"/dev/zero", "/dev/full", "/dev/ptmx", "/dev/null"}) {
    SCOPED_TRACE(device);
    fs::create_symlink(device, "dorinfo1.def");
    for (const char* name : {device, "dorinfo1.def"}) {
      const Opened input = files_.open_read(name);
      if (input.handle == kNoHandle) continue;
      EXPECT_EQ(input.facts.kind, FileKind::device);
      EXPECT_TRUE(files_.close(input.handle));
    }
    folder_.write("dorinfo2.def", "keep");
    const RunOutcome outcome = rewrite_run(files_, kRateHi);
    EXPECT_EQ(outcome.reason, Reason::input_unopened);
    EXPECT_EQ(folder_.read("dorinfo2.def"), "keep");
    fs::remove("dorinfo1.def");
  }
  const Opened output = files_.open_write("/dev/null");
  ASSERT_NE(output.handle, kNoHandle);
  EXPECT_EQ(output.facts.kind, FileKind::device);
  EXPECT_TRUE(files_.close(output.handle));
}

TEST_F(PosixFileServicesTest, AnOpenFileIsNoLongerItsNameOnceSwapped) {
  struct Case {
    const char* what;
    void (*swap)();
  };
  const Case cases[] = {
      {"unlinked", [] { fs::remove("out"); }},
      {"another file renamed over it",
       [] {
         std::ofstream("lone") << "lone";
         fs::rename("lone", "out");
       }},
      {"renamed away, a symbolic link to it in its place",
       [] {
         fs::rename("out", "away");
         fs::create_symlink("away", "out");
       }},
      {"renamed away, a hard link to it in its place",
       [] {
         fs::rename("out", "away");
         fs::create_hard_link("away", "out");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("out", "old");
    const Opened opened = files_.open_write("out");
    const Handle handle = opened.handle;
    ASSERT_NE(handle, kNoHandle);
    ASSERT_TRUE(check_name(files_, "out", opened.handle, opened.facts,
                           NameCheck::settled));
    c.swap();
    EXPECT_FALSE(check_name(files_, "out", opened.handle, opened.facts,
                            NameCheck::settled));
    EXPECT_FALSE(check_name(files_, "out", opened.handle, opened.facts,
                            NameCheck::once));
    EXPECT_TRUE(files_.close(handle));
    fs::remove("out");
    fs::remove("away");
  }
}

TEST_F(PosixFileServicesTest, ARenameUnderWayIsWaitedOutBetweenLooks) {
  // Another process renames a lone file over the output as the run looks
  // at it: the first look still finds the old file, and the rename is done
  // once the run's own rename of the name onto itself gets the folder. A
  // look after that one sees the file that is there now, and the run
  // leaves both files alone.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "old");
  folder_.write("lone", "lone");
  bool renamed = false;
  const SeamFaults seam([&renamed](const SystemCall& call) {
    if (call.name == "renameat" && !renamed) {
      renamed = true;
      EXPECT_EQ(::rename("lone", "dorinfo2.def"), 0);
    }
    return SystemFault{};
  });
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::output_not_own);
  EXPECT_TRUE(renamed) << "no rename of the name between its looks";
  EXPECT_EQ(folder_.read("dorinfo2.def"), "lone");
  // The barrier comes between two looks at the name.
  const std::vector<SystemCall>& calls = system_seam().calls;
  const auto look = [](const SystemCall& call) {
    return call.name == "fstatat" && call.file == "dorinfo2.def";
  };
  const auto first = std::find_if(calls.begin(), calls.end(), look);
  const auto barrier =
      std::find_if(first, calls.end(), [](const SystemCall& call) {
        return call.name == "renameat" && call.file == "dorinfo2.def";
      });
  ASSERT_NE(barrier, calls.end());
  EXPECT_NE(std::find_if(barrier, calls.end(), look), calls.end())
      << "no look after the barrier";
}

TEST_F(PosixFileServicesTest, TwoRenamesUnderWayAreWaitedOutByAThirdLook) {
  // The swap is redone, so that each of two successive look-ups meets a
  // rename of a lone file over the output still under way, and finds the
  // open output there as the one file of its name; the output by then has
  // its only name elsewhere. The third look finds the lone file, and the
  // run leaves both files alone.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "old");
  folder_.write("lone", "lone");
  bool swapped = false;
  const SeamFaults seam([&swapped](const SystemCall& call) {
    if (call.name == "fstatat" && call.file == "dorinfo2.def" && !swapped) {
      swapped = true;
      EXPECT_EQ(::link("dorinfo2.def", "elsewhere"), 0);
      EXPECT_EQ(::rename("lone", "dorinfo2.def"), 0);
    }
    return SystemFault{};
  });
  int looks = 0;
  system_seam().file_status = [&looks](const SystemCall& call,
                                       struct stat& info) {
    if (call.name != "fstatat" || call.file != "dorinfo2.def") return;
    if (++looks <= 2) {
      EXPECT_EQ(::stat("elsewhere", &info), 0);
    }
  };
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::output_not_own);
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(folder_.read("elsewhere"), "old");
  EXPECT_EQ(folder_.read("dorinfo2.def"), "lone");
}

// The input rewritten in place at the same length within one second while
// it is read: only the nanoseconds of its time of last change tell.
TEST_F(PosixFileServicesTest, AChangeWithinASecondShowsInTheInputsStamp) {
  const std::string input = "COM1\r\n2400 BAUD,N,8,1\r\n";
  folder_.write("dorinfo1.def", input);
  const SeamFaults seam([](const SystemCall&) { return SystemFault{}; });
  int looks = 0;
  system_seam().file_status = [&looks](const SystemCall& call,
                                       struct stat& info) {
    if (call.name != "fstat" || call.file != "dorinfo1.def") return;
    // The second and later looks: the same second, another nanosecond.
    if (++looks > 1) info.st_mtim.tv_nsec ^= 1;
  };
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::input_changed);
  EXPECT_GE(looks, 2);
  EXPECT_EQ(folder_.read("dorinfo1.def"), input);
}

// A look-up of a name refused for want of access says nothing of whether
// the name is there: the folder listing decides, as for any refusal.
TEST_F(PosixFileServicesTest, ALookUpRefusedIsNoNameFound) {
  struct Case {
    const char* what;
    const char* input;  // nullptr: none
    int status;
    Reason reason;
    const char* output;
  };
  const Case cases[] = {
      {"no input", nullptr, kStatusFailed, Reason::no_input, ""},
      {"the input in upper case", "DORINFO1.DEF", kStatusComplete,
       Reason::written, "COM1\r\n38400 BAUD,N,8,1\r\n"},
  };
  for (const Case& c : cases) {
    for (const int error : {EACCES, EIO}) {
      SCOPED_TRACE(std::string(c.what) + ", errno " + std::to_string(error));
      for (const auto& entry : fs::directory_iterator(".")) {
        fs::remove(entry.path());
      }
      if (c.input) folder_.write(c.input, "COM1\r\n2400 BAUD,N,8,1\r\n");
      folder_.write("dorinfo2.def", "the last caller's copy");
      const SeamFaults seam([error](const SystemCall& call) {
        return call.name == "stat" ? SystemFault{SystemFault::refuse, error}
                                   : SystemFault{};
      });
      const RunOutcome outcome = rewrite_run(files_, kRateHi);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.reason, c.reason);
      EXPECT_EQ(folder_.read("dorinfo2.def"), c.output);
    }
  }
}

TEST_F(PosixFileServicesTest, TheSameInodeOnAnotherDeviceIsAnotherFile) {
  // The name leads to a file with the open output's inode number on
  // another file system, as after a mount over the folder: not the
  // output, which is left alone.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "old");
  const SeamFaults seam([](const SystemCall&) { return SystemFault{}; });
  system_seam().file_status = [](const SystemCall& call, struct stat& info) {
    if (call.name == "fstatat") ++info.st_dev;
  };
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::output_not_own);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "old");
}

TEST_F(PosixFileServicesTest, OutputsAreWrittenAtTheirEnd) {
  // Whatever cuts the file meanwhile, the length then tells.
  folder_.write("out", "old");
  const Handle handle = files_.open_write("out").handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(files_.write(handle, "AB", 2).count, 2U);
  EXPECT_EQ(::truncate("out", 1), 0);
  EXPECT_EQ(files_.write(handle, "C", 1).count, 1U);
  EXPECT_EQ(files_.state(handle)->length, 2U);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(folder_.read("out"), "oC");
}

TEST_F(PosixFileServicesTest, FifosOpenWithoutWaitingOrNotAtAll) {
  // Without a peer and with one at the other end: each open returns at
  // once, refused or with the FIFO told for what it is.
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  const auto told_or_refused = [this](const Opened& opened) {
    if (opened.handle == kNoHandle) return;
    EXPECT_EQ(opened.facts.kind, FileKind::other);
    EXPECT_TRUE(files_.close(opened.handle));
  };
  told_or_refused(files_.open_read("fifo"));
  EXPECT_EQ(files_.open_write("fifo").handle, kNoHandle);  // no reader
  const int peer = ::open("fifo", O_RDWR);
  ASSERT_GE(peer, 0);
  told_or_refused(files_.open_read("fifo"));
  told_or_refused(files_.open_write("fifo"));
  ::close(peer);
}

TEST_F(PosixFileServicesTest, AFifoWithAReaderIsNoOutput) {
  // It opens for writing at once, and is still no door file: its reader
  // must get nothing.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  ASSERT_EQ(::mkfifo("dorinfo2.def", 0644), 0);
  const int reader = ::open("dorinfo2.def", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::output_unopened);
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "the door file went to the reader";
  ::close(reader);
}

TEST_F(PosixFileServicesTest, ABlockDeviceIsNeitherFileNorDevice) {
  // Its length is stated as 0 whatever it holds: as an output it would be
  // written from its start, uncut. The host says the door files are block
  // devices here, so that no disk of this machine is opened; a run leaves
  // the output alone.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "keep");
  const SeamFaults seam([](const SystemCall&) { return SystemFault{}; });
  system_seam().file_status = [](const SystemCall& call, struct stat& info) {
    if (call.name == "fstat") info.st_mode = S_IFBLK | (info.st_mode & 07777);
  };
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "for writing" : "for reading");
    const Opened opened = writing ? files_.open_write("dorinfo2.def")
                                  : files_.open_read("dorinfo1.def");
    ASSERT_NE(opened.handle, kNoHandle);
    EXPECT_EQ(opened.facts.kind, FileKind::other);
    EXPECT_TRUE(files_.close(opened.handle));
  }
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::input_unopened);
  system_seam().file_status = [](const SystemCall& call, struct stat& info) {
    if (call.name == "fstat" && info.st_size == 4) {
      info.st_mode = S_IFBLK | (info.st_mode & 07777);
    }
  };
  EXPECT_EQ(rewrite_run(files_, kRateHi).reason, Reason::output_unopened);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "keep");
}

TEST_F(PosixFileServicesTest, ReadOnlyIsWhatNobodyMayWrite) {
  // As DOS marks a file: a file the group or the others may still write is
  // not read-only, whoever owns it.
  struct Case {
    mode_t mode;
    bool read_only;
  };
  const Case cases[] = {
      {0444, true},  {0400, true},  {0440, true},  {0644, false},
      {0464, false}, {0446, false}, {0600, false},
  };
  folder_.write("file", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    ASSERT_EQ(::chmod("file", c.mode), 0);
    const Opened opened = files_.open_read("file");
    ASSERT_NE(opened.handle, kNoHandle);
    EXPECT_EQ(opened.facts.read_only, c.read_only);
    EXPECT_TRUE(files_.close(opened.handle));
  }
}

TEST_F(PosixFileServicesTest, InputsAndDevicesWrittenStayNonBlocking) {
  // A pseudo-file that would wait for data (/proc/kmsg) refuses the read;
  // a device written to waits for room, but not for ever.
  folder_.write("file", "x");
  const Handle input = files_.open_read("file").handle;
  const Handle output = files_.open_write("/dev/null").handle;
  ASSERT_NE(input, kNoHandle);
  ASSERT_NE(output, kNoHandle);
  EXPECT_NE(::fcntl(static_cast<int>(input), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(static_cast<int>(output), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(files_.close(input));
  EXPECT_TRUE(files_.close(output));
}

TEST_F(PosixFileServicesTest, ADeviceThatTakesNothingFailsTheWrite) {
  // A terminal whose other side never reads: once its buffer is full, a
  // write waits for room, here with the wait cut short, and then fails as
  // stalled, having moved nothing.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const Opened opened = files_.open_write(::ptsname(terminal));
  ASSERT_NE(opened.handle, kNoHandle);
  EXPECT_EQ(opened.facts.kind, FileKind::device);
  const SeamFaults seam([](const SystemCall& call) {
    return call.name == "poll" ? SystemFault{SystemFault::shorten}
                               : SystemFault{};
  });
  const std::string block(4096, 'x');
  IoResult put{};
  for (int writes = 0; writes < 10'000; ++writes) {
    put = files_.write(opened.handle, block.data(), block.size());
    if (put.status != IoStatus::ok) break;
  }
  EXPECT_EQ(put.status, IoStatus::stalled);
  EXPECT_EQ(put.count, 0U);
  EXPECT_TRUE(files_.close(opened.handle));
  ::close(terminal);
}

TEST_F(PosixFileServicesTest, AReadThatWouldWaitEndsTheRun) {
  // As a read of /proc/kmsg with nothing in it does: it is not tried again.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD\r\n");
  const SeamFaults seam([](const SystemCall& call) {
    return call.name == "read" ? SystemFault{SystemFault::refuse, EAGAIN}
                               : SystemFault{};
  });
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::read_failed);
  const auto& calls = system_seam().calls;
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const SystemCall& c) { return c.name == "read"; }),
            1);
  EXPECT_EQ(system_seam().open_handles(), 0);
}

TEST_F(PosixFileServicesTest, OnlyAHeldLockIsBusy) {
  // Another run's lock is waited out; any other error ends the wait.
  struct Case {
    int error;
    LockState state;
  };
  const Case cases[] = {
      {EAGAIN, LockState::busy},   {EACCES, LockState::busy},
      {EINTR, LockState::busy},    {ENOLCK, LockState::refused},
      {EBADF, LockState::refused}, {EIO, LockState::refused},
  };
  folder_.write("out", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const SeamFaults seam([&c](const SystemCall& call) {
      return call.name == "fcntl F_OFD_SETLK"
                 ? SystemFault{SystemFault::refuse, c.error}
                 : SystemFault{};
    });
    const Handle handle = files_.open_write("out").handle;
    ASSERT_NE(handle, kNoHandle);
    EXPECT_EQ(files_.try_lock(handle), c.state);
    EXPECT_TRUE(files_.close(handle));
  }
}

TEST_F(PosixFileServicesTest, AWriteRefusedForWantOfRoomSaysSo) {
  // A full disk, or a quota used up, is told apart from other refusals.
  struct Case {
    int error;
    IoStatus status;
  };
  const Case cases[] = {
      {ENOSPC, IoStatus::no_room},    {EDQUOT, IoStatus::no_room},
      {EINTR, IoStatus::interrupted}, {EFBIG, IoStatus::refused},
      {EIO, IoStatus::refused},       {EBADF, IoStatus::refused},
  };
  folder_.write("out", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const SeamFaults seam([&c](const SystemCall& call) {
      return call.name == "write" ? SystemFault{SystemFault::refuse, c.error}
                                  : SystemFault{};
    });
    const Handle handle = files_.open_write("out").handle;
    ASSERT_NE(handle, kNoHandle);
    const IoResult put = files_.write(handle, "x", 1);
    EXPECT_EQ(put.status, c.status);
    EXPECT_EQ(put.count, 0U);
    EXPECT_TRUE(files_.close(handle));
  }
  EXPECT_EQ(folder_.read("out"), "");
}

TEST_F(PosixFileServicesTest, FilesOnTwoFileSystemsAreTwoFiles) {
  // The first file on each of two fresh file systems has the same inode
  // number; only the device tells them apart. The mounts need a mount
  // namespace of the child's own.
  fs::create_directory("one");
  fs::create_directory("two");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "one", "tmpfs", 0, "size=64k") != 0 ||
        ::mount("tmpfs", "two", "tmpfs", 0, "size=64k") != 0) {
      ::_exit(77);
    }
    std::ofstream("one/file") << "1";
    std::ofstream("two/file") << "2";
    struct stat first;
    struct stat second;
    if (::stat("one/file", &first) != 0 || ::stat("two/file", &second) != 0 ||
        first.st_ino != second.st_ino) {
      ::_exit(77);
    }
    HostFileServices files;
    const FileFacts a = files.open_read("one/file").facts;
    const FileFacts b = files.open_read("two/file").facts;
    ::_exit(a.volume != b.volume && a.number == b.number ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no two fresh file systems with one inode number here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "taken for one file";
}

// A known limit, kept as a test of what happens today: a file mounted over
// the output's name (which takes root) is the name's own file to every look
// a program can make, so the run writes it, wherever it lies, and ends with
// 0. Who may mount may do anything anyway.
TEST_F(PosixFileServicesTest, KnownLimitAFileMountedOverTheOutputIsWritten) {
  fs::create_directory("elsewhere");
  folder_.write("elsewhere/file", "outside");
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD\r\n");
  folder_.write("dorinfo2.def", "");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("elsewhere/file", "dorinfo2.def", nullptr, MS_BIND, nullptr) !=
            0) {
      ::_exit(77);
    }
    ::_exit(rewrite_run(files_, kRateHi).status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount of one's own here";
  EXPECT_EQ(WEXITSTATUS(status), kStatusComplete);
  EXPECT_EQ(folder_.read("elsewhere/file"), "COM1\r\n38400 BAUD,N,8,1\r\n");
  EXPECT_EQ(folder_.read("dorinfo2.def"), "");
}

void on_alarm(int /*signal*/) {}

TEST_F(PosixFileServicesTest, InterruptedReadsAndWritesSaySo) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: the call returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const itimerval soon{{0, 0}, {0, 100'000}};

  // An empty pipe blocks the read until the alarm.
  ::setitimer(ITIMER_REAL, &soon, nullptr);
  char byte;
  EXPECT_EQ(files_.read(ends[0], &byte, 1).status, IoStatus::interrupted);

  // A full pipe blocks the write.
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  while (::write(ends[1], "xxxxxxxx", 8) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);
  ::setitimer(ITIMER_REAL, &soon, nullptr);
  EXPECT_EQ(files_.write(ends[1], "y", 1).status, IoStatus::interrupted);

  ::close(ends[0]);
  ::close(ends[1]);
  ::sigaction(SIGALRM, &previous, nullptr);
}

TEST_F(PosixFileServicesTest, AFolderThatCannotBeReadIsNotListed) {
  fs::create_directory("hidden");
  ::chmod("hidden", 0333);  // may be entered and written, not read
  // Root reads any folder, so the listing runs in a child as nobody.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir("hidden") != 0) ::_exit(2);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    struct Ignore final : NameSink {
      void take(const char* /*name*/) override {}
    } sink;
    HostFileServices files;
    ::_exit(files.list_names(sink) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: listed all the same";
}

// Each errno a refused call can meet, told as the kind of refusal the run
// picks its reason by, with the number itself for the system's words; and
// every call the layer reports refused tells it.
TEST_F(PosixFileServicesTest, ARefusalTellsWhatErrnoSaid) {
  const std::pair<int, Refusal> errors[] = {
      {ENOSPC, Refusal::no_room},    {EDQUOT, Refusal::no_room},
      {EMFILE, Refusal::no_handles}, {ENFILE, Refusal::no_handles},
      {EACCES, Refusal::denied},     {EPERM, Refusal::denied},
      {EROFS, Refusal::read_only},   {EISDIR, Refusal::folder},
      {ELOOP, Refusal::link},        {ENOENT, Refusal::missing},
      {EINVAL, Refusal::invalid},    {EIO, Refusal::other},
      {EFBIG, Refusal::other},
  };
  folder_.write("old", "content");
  for (const auto& [number, refusal] : errors) {
    SCOPED_TRACE(number);
    const int error = number;
    const SeamFaults seam([error](const SystemCall& call) {
      return call.name == "open" ? SystemFault{SystemFault::refuse, error}
                                 : SystemFault{};
    });
    EXPECT_EQ(files_.create("new", nullptr).handle, kNoHandle);
    const HostError told{refusal, static_cast<std::uint32_t>(error)};
    EXPECT_EQ(files_.last_error(), told);
  }
  // Each of the layer's refusals, by the call that fails.
  using Attempt = std::function<bool(HostFileServices&)>;
  struct Case {
    const char* call;
    Attempt refused;
  };
  const auto on_old = [](bool (*act)(HostFileServices&, Handle)) {
    return [act](HostFileServices& files) {
      const Handle handle = files.open_write("old").handle;
      const bool refused = act(files, handle);
      files.close(handle);
      return refused;
    };
  };
  const Case cases[] = {
      {"open",
       [](HostFileServices& f) {
         return f.open_read("old").handle == kNoHandle;
       }},
      {"fstat",
       [](HostFileServices& f) {
         return f.open_write("old").handle == kNoHandle;
       }},
      {"read", on_old([](HostFileServices& f, Handle h) {
         char byte;
         return f.read(h, &byte, 1).status == IoStatus::refused;
       })},
      {"write", on_old([](HostFileServices& f, Handle h) {
         return f.write(h, "x", 1).status == IoStatus::refused;
       })},
      {"ftruncate", on_old([](HostFileServices& f, Handle h) {
         return !f.truncate(h, "old");
       })},
      {"fcntl F_OFD_SETLK", on_old([](HostFileServices& f, Handle h) {
         return f.try_lock(h) == LockState::refused;
       })},
      {"close",
       [](HostFileServices& f) {
         return !f.close(f.open_write("old").handle);
       }},
      {"read_entries",
       [](HostFileServices& f) {
         struct Ignore final : NameSink {
           void take(const char* /*name*/) override {}
         } sink;
         return !f.list_names(sink);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string name = c.call;
    const SeamFaults seam([&name](const SystemCall& call) {
      return call.name == name ? SystemFault{SystemFault::refuse, EXDEV}
                               : SystemFault{};
    });
    HostFileServices files;
    EXPECT_TRUE(c.refused(files));
    EXPECT_EQ(files.last_error(), (HostError{Refusal::other, EXDEV}));
  }
}

// Denied a file to write, the layer tells a read-only file, one nobody may
// write, from one only this user may not; a folder and a symbolic link
// are told as such.
TEST_F(PosixFileServicesTest, AnOutputRefusedIsToldForWhatItIs) {
  folder_.write("read-only", "x");
  ::chmod("read-only", 0444);
  folder_.write("others", "x");
  fs::create_directory("folder");
  fs::create_symlink("others", "link");
  struct Case {
    const char* name;
    int error;  // what the open is refused with; 0: not refused here
    Refusal told;
  };
  const Case cases[] = {
      {"read-only", EACCES, Refusal::read_only},
      {"others", EACCES, Refusal::denied},
      {"folder", 0, Refusal::folder},
      {"link", 0, Refusal::link},
      {"missing", 0, Refusal::missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SeamFaults seam([&c](const SystemCall& call) {
      return call.name == "open" && c.error != 0
                 ? SystemFault{SystemFault::refuse, c.error}
                 : SystemFault{};
    });
    EXPECT_EQ(files_.open_write(c.name).handle, kNoHandle);
    EXPECT_EQ(files_.last_error().refusal, c.told);
    EXPECT_EQ(system_seam().open_handles(), 0);
  }
}

// The whole run, its reason picked by what errno said, and the number
// kept for the line.
TEST_F(PosixFileServicesTest, ARunsReasonIsWhatTheSystemSaid) {
  struct Case {
    const char* what;
    const char* call;
    const char* file;  // the name the call is given; nullptr: any
    int error;
    Reason reason;
  };
  // An open of the output refused is its create's: the open that follows
  // finds no file.
  const Case cases[] = {
      {"no handle for the input", "open", "dorinfo1.def", EMFILE,
       Reason::no_handles},
      {"no handle to list the folder", "open", ".", ENFILE, Reason::no_handles},
      {"no inode for the output", "open", "dorinfo2.def", ENOSPC,
       Reason::disk_full},
      {"a quota used up making the output", "open", "dorinfo2.def", EDQUOT,
       Reason::disk_full},
      {"a folder this user may not write", "open", "dorinfo2.def", EACCES,
       Reason::folder_denied},
      {"an input pseudo-file that refuses the read past its length", "read",
       nullptr, EIO, Reason::input_pseudo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("dorinfo1.def", "");
    fs::remove("dorinfo2.def");
    const std::string output = "dorinfo2.def";
    const SeamFaults seam([&c, &output](const SystemCall& call) {
      const bool refused = call.name == c.call &&
                           (c.file == nullptr || call.file == c.file) &&
                           (call.file != output || call.changes);
      return refused ? SystemFault{SystemFault::refuse, c.error}
                     : SystemFault{};
    });
    const RunOutcome outcome = rewrite_run(files_, kRateHi);
    EXPECT_EQ(outcome.status, kStatusFailed);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.cause.code, static_cast<std::uint32_t>(c.error));
  }
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(PosixFileServicesTest, ListingLeavesNoDescriptorOpen) {
  // A node may run with few descriptors to spare.
  folder_.write("DORINFO1.DEF", "");
  struct Ignore final : NameSink {
    void take(const char* /*name*/) override {}
  } sink;
  const int before = open_descriptors();
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(files_.list_names(sink));
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(PosixFileServicesTest, ListsALargeFolderWhole) {
  // More names than one buffer of the listing holds.
  for (int n = 0; n < 500; ++n) folder_.write("name" + std::to_string(n), "");
  struct Count final : NameSink {
    void take(const char* name) override {
      count += std::string(name).starts_with("name") ? 1 : 0;
    }
    int count = 0;
  } sink;
  EXPECT_TRUE(files_.list_names(sink));
  EXPECT_EQ(sink.count, 500);
}

}  // namespace
}  // namespace tests
