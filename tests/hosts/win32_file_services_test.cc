#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "hosts/host_file_services.h"
#include "rewriter/door_stream.h"
#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/in_temp_folder.h"
#include "tests/hosts/linux_hand.h"
#include "tests/hosts/system_seam.h"
#include "tests/support/example_node.h"
#include "tests/support/program_runner.h"
#include "tests/support/programs.h"
#include "tests/support/source_paths.h"
#include "tests/support/temp_folder.h"

namespace tests {

using hosts::HostFileServices;
using rewriter::check_name;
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
using rewriter::Opened;
using rewriter::Reason;
using rewriter::Refusal;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

namespace fs = std::filesystem;

class Win32FileServicesTest : public InTempFolder {
 protected:
  static void set_attributes(const char* name, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesA(name, attributes));
  }

  HostFileServices files_;
};

TEST_F(Win32FileServicesTest, ReadOnlyAttributeIsToldAndTheOutputKept) {
  // Windows refuses the open; a host that only emulates the attribute may
  // let it through, and says what the file is.
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "keep");
  set_attributes("dorinfo2.def", FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(files_.exists("dorinfo2.def"));
  const Opened opened = files_.open_write("dorinfo2.def");
  if (opened.handle != kNoHandle) {
    EXPECT_TRUE(opened.facts.read_only);
    EXPECT_TRUE(files_.close(opened.handle));
  }
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.reason, Reason::output_read_only);
  set_attributes("dorinfo2.def", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "keep");
  EXPECT_FALSE(files_.exists("absent"));
}

TEST_F(Win32FileServicesTest, CutKeepsTheAttributes) {
  folder_.write("out", "old content");
  set_attributes("out", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const Opened opened = files_.open_write("out");
  const Handle handle = opened.handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(opened.facts.kind, FileKind::regular);
  EXPECT_TRUE(files_.truncate(handle, "out"));
  const IoResult put = files_.write(handle, "new\n", 4);
  EXPECT_EQ(put.status, IoStatus::ok);
  EXPECT_EQ(put.count, 4U);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(folder_.read("out"), "new\n");  // binary: no CR added
  EXPECT_TRUE(GetFileAttributesA("out") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Win32FileServicesTest, OnlyAHeldLockIsBusy) {
  // Another run's lock is waited out; any other error ends the wait.
  struct Case {
    DWORD error;
    LockState state;
  };
  const Case cases[] = {
      {ERROR_LOCK_VIOLATION, LockState::busy},
      {ERROR_ACCESS_DENIED, LockState::refused},
      {ERROR_NOT_SUPPORTED, LockState::refused},
  };
  folder_.write("out", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const SeamFaults seam([&c](const SystemCall& call) {
      return call.name == "LockFileEx"
                 ? SystemFault{SystemFault::refuse, static_cast<int>(c.error)}
                 : SystemFault{};
    });
    const Handle handle = files_.open_write("out").handle;
    ASSERT_NE(handle, kNoHandle);
    EXPECT_EQ(files_.try_lock(handle), c.state);
    EXPECT_TRUE(files_.close(handle));
  }
}

TEST_F(Win32FileServicesTest, AWriteRefusedForWantOfRoomSaysSo) {
  // A full disk is told apart from other refusals.
  struct Case {
    DWORD error;
    IoStatus status;
  };
  const Case cases[] = {
      {ERROR_DISK_FULL, IoStatus::no_room},
      {ERROR_HANDLE_DISK_FULL, IoStatus::no_room},
      {ERROR_ACCESS_DENIED, IoStatus::refused},
      {ERROR_LOCK_VIOLATION, IoStatus::refused},
      {ERROR_NOT_READY, IoStatus::refused},
  };
  folder_.write("out", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const SeamFaults seam([&c](const SystemCall& call) {
      return call.name == "WriteFile"
                 ? SystemFault{SystemFault::refuse, static_cast<int>(c.error)}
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

// Each error a refused call can meet, told as the kind of refusal the run
// picks its reason by, with the number itself for the system's words.
TEST_F(Win32FileServicesTest, ARefusalTellsWhatGetLastErrorSaid) {
  const std::pair<DWORD, Refusal> errors[] = {
      {ERROR_DISK_FULL, Refusal::no_room},
      {ERROR_HANDLE_DISK_FULL, Refusal::no_room},
      {ERROR_TOO_MANY_OPEN_FILES, Refusal::no_handles},
      {ERROR_ACCESS_DENIED, Refusal::denied},
      {ERROR_WRITE_PROTECT, Refusal::read_only},
      {ERROR_FILE_NOT_FOUND, Refusal::missing},
      {ERROR_PATH_NOT_FOUND, Refusal::missing},
      {ERROR_SHARING_VIOLATION, Refusal::locked},
      {ERROR_LOCK_VIOLATION, Refusal::locked},
      {ERROR_INVALID_FUNCTION, Refusal::invalid},
      {ERROR_INVALID_PARAMETER, Refusal::invalid},
      {ERROR_NOT_READY, Refusal::other},
  };
  for (const auto& [error, refusal] : errors) {
    SCOPED_TRACE(error);
    const DWORD told_error = error;
    const SeamFaults seam([told_error](const SystemCall& call) {
      return call.name == "CreateFileA"
                 ? SystemFault{SystemFault::refuse,
                               static_cast<int>(told_error)}
                 : SystemFault{};
    });
    EXPECT_EQ(files_.create("new", nullptr).handle, kNoHandle);
    EXPECT_EQ(files_.last_error(), (HostError{refusal, error}));
  }
  // Each of the layer's refusals, by the call that fails.
  folder_.write("old", "content");
  struct Case {
    const char* call;
    bool (*refused)(HostFileServices&, Handle);
  };
  const Case cases[] = {
      {"ReadFile",
       [](HostFileServices& f, Handle h) {
         char byte;
         return f.read(h, &byte, 1).status == IoStatus::refused;
       }},
      {"WriteFile",
       [](HostFileServices& f, Handle h) {
         return f.write(h, "x", 1).status == IoStatus::refused;
       }},
      {"SetEndOfFile",
       [](HostFileServices& f, Handle h) { return !f.truncate(h, "old"); }},
      {"LockFileEx",
       [](HostFileServices& f, Handle h) {
         return f.try_lock(h) == LockState::refused;
       }},
      {"GetFileInformationByHandle",
       [](HostFileServices& f, Handle h) { return !f.state(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const Handle handle = files_.open_write("old").handle;
    ASSERT_NE(handle, kNoHandle);
    const std::string name = c.call;
    {
      const SeamFaults seam([&name](const SystemCall& call) {
        return call.name == name
                   ? SystemFault{SystemFault::refuse, ERROR_NOT_READY}
                   : SystemFault{};
      });
      EXPECT_TRUE(c.refused(files_, handle));
      const HostError not_ready{Refusal::other, ERROR_NOT_READY};
      EXPECT_EQ(files_.last_error(), not_ready);
    }
    EXPECT_TRUE(files_.close(handle));
  }
}

// Denied a file to write, the layer tells a folder and a read-only file
// from one this user may not write, by their attributes.
TEST_F(Win32FileServicesTest, AnOutputDeniedIsToldForWhatItIs) {
  folder_.write("read-only", "x");
  set_attributes("read-only", FILE_ATTRIBUTE_READONLY);
  folder_.write("others", "x");
  fs::create_directory("folder");
  struct Case {
    const char* name;
    Refusal told;
  };
  const Case cases[] = {
      {"read-only", Refusal::read_only},
      {"folder", Refusal::folder},
      {"others", Refusal::denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Denied as Windows would deny each, whatever the host lets through.
    const SeamFaults seam([](const SystemCall& call) {
      return call.name == "CreateFileA"
                 ? SystemFault{SystemFault::refuse, ERROR_ACCESS_DENIED}
                 : SystemFault{};
    });
    EXPECT_EQ(files_.open_write(c.name).handle, kNoHandle);
    const HostError denied{c.told, ERROR_ACCESS_DENIED};
    EXPECT_EQ(files_.last_error(), denied);
  }
  set_attributes("read-only", FILE_ATTRIBUTE_NORMAL);
}

// A whole run, its reason picked by what the system said, and the number
// kept for the line.
TEST_F(Win32FileServicesTest, ARunsReasonIsWhatTheSystemSaid) {
  struct Case {
    const char* what;
    const char* file;
    bool creating;  // only the create of file is refused
    DWORD error;
    Reason reason;
  };
  const Case cases[] = {
      {"no handle for the input", "dorinfo1.def", false,
       ERROR_TOO_MANY_OPEN_FILES, Reason::no_handles},
      {"no room for the output", "dorinfo2.def", true, ERROR_DISK_FULL,
       Reason::disk_full},
      {"a folder this user may not write", "dorinfo2.def", true,
       ERROR_ACCESS_DENIED, Reason::folder_denied},
      {"an output held by another program", "dorinfo2.def", false,
       ERROR_SHARING_VIOLATION, Reason::output_busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
    fs::remove("dorinfo2.def");
    if (!c.creating) folder_.write("dorinfo2.def", "old");
    const SeamFaults seam([&c](const SystemCall& call) {
      const bool refused = call.name == "CreateFileA" && call.file == c.file &&
                           (!c.creating || call.changes);
      return refused
                 ? SystemFault{SystemFault::refuse, static_cast<int>(c.error)}
                 : SystemFault{};
    });
    const RunOutcome outcome = rewrite_run(files_, kRateHi);
    EXPECT_EQ(outcome.status, kStatusFailed);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.cause.code, c.error);
  }
}

TEST_F(Win32FileServicesTest, FilesThatShareAPartOfTheirIdentityAreTwo) {
  // The input and the output have the same file index, each on a volume
  // of its own, as the first files of two fresh volumes may; or indexes on
  // one volume that differ in their high half alone, as on a volume of
  // more files than a half holds: two files, and the run goes ahead.
  struct Case {
    const char* what;
    DWORD volume;
    DWORD index_high;
  };
  const Case cases[] = {
      {"one index on two volumes", 2, 0},
      {"one low half on one volume", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
    folder_.write("dorinfo2.def", "old");
    const SeamFaults seam([](const SystemCall&) { return SystemFault{}; });
    system_seam().file_information = [&c](const SystemCall& call,
                                          BY_HANDLE_FILE_INFORMATION& info) {
      const bool input = call.file == "dorinfo1.def";
      info.nFileIndexHigh = input ? 0 : c.index_high;
      info.nFileIndexLow = 7;
      info.dwVolumeSerialNumber = input ? 1 : c.volume;
    };
    EXPECT_EQ(rewrite_run(files_, kRateHi).status, kStatusComplete);
    EXPECT_EQ(folder_.read("dorinfo2.def"), "COM1\r\n38400 BAUD,N,8,1\r\n");
  }
}

TEST_F(Win32FileServicesTest, ANameGivenWhileTheOutputIsLookedUpIsSeen) {
  // Another process gives the output a second name, in another folder,
  // just as the run lets go of its look at the output's name: the link
  // count, asked again after that look, shows it, and the file, which is
  // no longer the folder's own, is not cut.
  TempFolder elsewhere;
  const std::string link = (elsewhere / "other").string();
  folder_.write("dorinfo1.def", "COM1\r\n2400 BAUD,N,8,1\r\n");
  folder_.write("dorinfo2.def", "old");
  bool linked = false;
  const SeamFaults seam([&](const SystemCall& call) {
    if (!linked && call.name == "CloseHandle" && call.file == "dorinfo2.def") {
      linked = CreateHardLinkA(link.c_str(), "dorinfo2.def", nullptr) != 0;
      EXPECT_TRUE(linked) << "error " << GetLastError();
    }
    return SystemFault{};
  });
  const RunOutcome outcome = rewrite_run(files_, kRateHi);
  EXPECT_EQ(outcome.status, kStatusFailed);
  EXPECT_EQ(outcome.reason, Reason::output_not_own);
  EXPECT_TRUE(linked);
  EXPECT_EQ(elsewhere.read("other"), "old");
}

TEST_F(Win32FileServicesTest, ASecondNameGivenDuringEitherLookIsSeen) {
  // As above, straight at the layer: a hard link made just as the look at
  // the name lets go of it, for the look before the cut and the one at
  // the close alike, whichever way each looks on this host.
  TempFolder elsewhere;
  const std::string link = (elsewhere / "other").string();
  for (const NameCheck check : {NameCheck::settled, NameCheck::once}) {
    SCOPED_TRACE(check == NameCheck::settled ? "settled" : "once");
    folder_.write("out", "old");
    bool looking = false;
    bool linked = false;
    const SeamFaults seam([&](const SystemCall& call) {
      if (looking && !linked && call.name == "CloseHandle" &&
          call.file == "out") {
        linked = CreateHardLinkA(link.c_str(), "out", nullptr) != 0;
        EXPECT_TRUE(linked) << "error " << GetLastError();
      }
      return SystemFault{};
    });
    const Opened opened = files_.open_write("out");
    const Handle handle = opened.handle;
    ASSERT_NE(handle, kNoHandle);
    looking = true;
    EXPECT_FALSE(check_name(files_, "out", opened.handle, opened.facts, check));
    EXPECT_TRUE(linked);
    EXPECT_TRUE(files_.close(handle));
    DeleteFileA(link.c_str());
  }
}

TEST_F(Win32FileServicesTest, CreateNeverReusesAName) {
  folder_.write("taken", "old");
  EXPECT_EQ(files_.create("taken", nullptr).handle, kNoHandle);
  const Handle handle = files_.create("fresh", nullptr).handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_TRUE(files_.close(handle));
  EXPECT_EQ(folder_.read("fresh"), "");
}

TEST_F(Win32FileServicesTest, FoldersAndDevices) {
  fs::create_directory("folder");
  EXPECT_EQ(files_.open_write("folder").handle, kNoHandle);
  EXPECT_EQ(files_.open_read("folder").handle, kNoHandle);
  // Devices are told for what they are, to be refused as inputs: one may
  // never end, or wait for ever.
  for (const char* device : {"NUL", "CONIN$"}) {
    SCOPED_TRACE(device);
    const Opened input = files_.open_read(device);
    if (input.handle == kNoHandle) continue;
    EXPECT_EQ(input.facts.kind, FileKind::device);
    EXPECT_TRUE(files_.close(input.handle));
  }
  const Opened device = files_.open_write("NUL");
  ASSERT_NE(device.handle, kNoHandle);
  EXPECT_EQ(device.facts.kind, FileKind::device);
  EXPECT_TRUE(files_.close(device.handle));
}

TEST_F(Win32FileServicesTest, ReadsBytesAsTheyAre) {
  folder_.write("in", "A\r\nB\x1a");
  const Handle handle = files_.open_read("in").handle;
  ASSERT_NE(handle, kNoHandle);
  char buffer[16];
  const IoResult got = files_.read(handle, buffer, sizeof buffer);
  EXPECT_EQ(got.status, IoStatus::ok);
  EXPECT_EQ(std::string(buffer, got.count), "A\r\nB\x1a");
  EXPECT_EQ(files_.read(handle, buffer, sizeof buffer).count, 0U);
  EXPECT_TRUE(files_.close(handle));
}

// Each of the layer's ways to open a name; a new file is on a disk.
struct Open {
  const char* what;
  Opened (*open)(HostFileServices& files, const char* name);
};
constexpr Open kOpens[] = {
    {"open_read", [](HostFileServices& files,
                     const char* name) { return files.open_read(name); }},
    {"open_write", [](HostFileServices& files,
                      const char* name) { return files.open_write(name); }},
    {"create", [](HostFileServices& files,
                  const char* name) { return files.create(name, nullptr); }},
};

// A listening named pipe with two free ends, one for the layer to try and
// one left for a plain open to show that the name did lead to the pipe.
class ListeningPipe {
 public:
  ListeningPipe() {
    // Pipe names are shared by every process of the machine.
    static int made = 0;
    name_ = "ratelock-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++made);
    const std::string full = kPipeFolder + name_;
    for (HANDLE& end : ends_) {
      end = CreateNamedPipeA(full.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 2, 64, 64, 0, nullptr);
    }
  }
  ~ListeningPipe() { close(); }
  ListeningPipe(const ListeningPipe&) = delete;
  ListeningPipe& operator=(const ListeningPipe&) = delete;

  static constexpr const char* kPipeFolder = R"(\\.\pipe\)";

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool listening() const {
    return ends_[0] != INVALID_HANDLE_VALUE && ends_[1] != INVALID_HANDLE_VALUE;
  }
  void close() {
    for (HANDLE& end : ends_) {
      if (end != INVALID_HANDLE_VALUE) CloseHandle(end);
      end = INVALID_HANDLE_VALUE;
    }
  }

 private:
  std::string name_;
  HANDLE ends_[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

bool opens_plainly(const std::string& name) {
  const HANDLE handle =
      CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

class Win32PipeTest : public Win32FileServicesTest {
 protected:
  // Every open of a fresh listening pipe, named prefix and its name, ends
  // at once, refused or with the pipe told for no file: reading or writing
  // it may wait for ever on its other end. Every Windows process may make a
  // pipe of any name.
  void expect_no_file(const std::string& prefix) {
    for (const Open& open : kOpens) {
      SCOPED_TRACE(open.what);
      ListeningPipe pipe;
      ASSERT_TRUE(pipe.listening()) << "error " << GetLastError();
      const std::string name = prefix + pipe.name();
      auto opened = std::async(std::launch::async,
                               [&] { return open.open(files_, name.c_str()); });
      // Only a bound against hanging for ever.
      if (opened.wait_for(std::chrono::seconds(60)) !=
          std::future_status::ready) {
        ADD_FAILURE() << "the open waits on the pipe";
        pipe.close();  // lets it go
      }
      const Opened got = opened.get();
      if (got.handle != kNoHandle) {
        EXPECT_EQ(got.facts.kind, FileKind::other);
        files_.close(got.handle);
      }
      // Else a refusal would prove nothing.
      EXPECT_TRUE(opens_plainly(name)) << "the name led to no pipe";
    }
  }
};

TEST_F(Win32PipeTest, APipeByItsFullNameIsNoDoorFile) {
  expect_no_file(ListeningPipe::kPipeFolder);
}

TEST_F(Win32PipeTest, APipeInTheCurrentFolderIsNoDoorFile) {
  // A door started in the pipes' own folder finds a pipe under a plain
  // name, such as dorinfo2.def. A look-up there may call it missing (wine's
  // does), and the run then creates it.
  if (!SetCurrentDirectoryA(ListeningPipe::kPipeFolder)) {
    GTEST_SKIP() << "this host keeps the pipes' folder from being the "
                    "current folder (error "
                 << GetLastError() << ")";
  }
  expect_no_file("");
}

// Each kind of symbolic link named as the output: opened as itself and
// told for no file, so that nothing reaches the file it leads to; as an
// input it is followed, and only read.
TEST_F(Win32FileServicesTest, SymbolicLinksAreReadButNeverWritten) {
  TempFolder elsewhere;
  elsewhere.write("target", "keep");
  folder_.write("beside", "keep");
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"to a file beside it", "beside"},
      {"to a file in another folder", (elsewhere / "target").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA("link");
    if (!CreateSymbolicLinkA("link", c.target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      // Unprivileged, and not in developer mode, Windows refuses.
      GTEST_SKIP() << "this host makes no symbolic links (error "
                   << GetLastError() << ")";
    }
    const DWORD made = GetFileAttributesA("link");
    if (made == INVALID_FILE_ATTRIBUTES ||
        (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // Wine 8's CreateSymbolicLinkA makes nothing and reports success; its
      // file system cannot set a reparse point by hand either.
      GTEST_SKIP() << "this host reports a symbolic link made but made none";
    }
    const Opened output = files_.open_write("link");
    if (output.handle != kNoHandle) {
      EXPECT_EQ(output.facts.kind, FileKind::other);
      EXPECT_TRUE(files_.close(output.handle));
    }
    const Handle input = files_.open_read("link").handle;
    ASSERT_NE(input, kNoHandle);
    char buffer[8];
    const IoResult got = files_.read(input, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got.count), "keep");
    EXPECT_TRUE(files_.close(input));
  }
  EXPECT_EQ(folder_.read("beside"), "keep");
  EXPECT_EQ(elsewhere.read("target"), "keep");
}

// A Linux process at the output's name at the two steps of a look: just
// before the name is opened, and just before the file so opened has its
// links counted, each time from the from_open-th open of the name on (the
// first is the run's own open of its output). Whatever the timing, the
// file outside is never cut or written, and the run ends 255.
TEST_F(Win32FileServicesTest, NameMovedByALinuxProcessBetweenTheSteps) {
  const std::optional<LinuxHand> hand = LinuxHand::under_wine();
  if (!hand) GTEST_SKIP() << "Windows keeps the names of open files still";
  const std::string secret = "[boot loader]\r\ntimeout=30\r\n";
  TempFolder elsewhere;
  struct Scene {
    LinuxHand hand;
    fs::path outside;  // the file outside the folder
    fs::path second;   // a second name outside for the output
  };
  const Scene scene{*hand, elsewhere / "boot.ini", elsewhere / "second"};
  using Step = void (*)(const Scene&);
  struct Case {
    const char* what;
    int from_open;
    Step at_open;
    Step at_count;
  };
  const Case cases[] = {
      // The wine race: the file outside looks like the folder's own, its
      // second name gone by the time it is counted.
      {"a second name of the file outside as the name is opened, a lone "
       "file in its place before the count",
       1,
       [](const Scene& s) {
         s.hand.link(s.outside, "link");
         s.hand.rename("link", "dorinfo2.def");
       },
       [](const Scene& s) {
         CloseHandle(CreateFileA("lone", GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
         s.hand.rename("lone", "dorinfo2.def");
       }},
      {"a second name elsewhere as the name is opened, gone again before "
       "the count",
       2, [](const Scene& s) { s.hand.link("dorinfo2.def", s.second); },
       [](const Scene& s) { s.hand.unlink(s.second); }},
      {"a second name elsewhere before the count", 2, [](const Scene&) {},
       [](const Scene& s) { s.hand.link("dorinfo2.def", s.second); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    elsewhere.write("boot.ini", secret);
    folder_.write("dorinfo1.def", example_node_file());
    folder_.write("dorinfo2.def", "old");
    int opens = 0;
    bool counting = false;
    RunOutcome run;
    {
      const SeamFaults seam([&](const SystemCall& call) {
        if (call.file != "dorinfo2.def") return SystemFault{};
        if (call.name == "CreateFileA" && ++opens >= c.from_open) {
          c.at_open(scene);
          counting = true;
        } else if (call.name == "GetFileInformationByHandle" && counting) {
          c.at_count(scene);
          counting = false;
        }
        return SystemFault{};
      });
      HostFileServices files;
      run = rewrite_run(files, kRateHi);
      EXPECT_EQ(system_seam().open_handles(), 0);
    }
    EXPECT_EQ(run.status, kStatusFailed);
    EXPECT_EQ(elsewhere.read("boot.ini"), secret);
    fs::remove(scene.second);
  }
}

TEST(Win32HostileFolderTest, NameFlippedToAFileElsewhereDuringRuns) {
  // A thread swaps the output's name, over and over, between a lone file
  // and a second name of a file outside the folder. Whatever the timing,
  // that file is never cut or written.
  const std::string secret = "[boot loader]\r\ntimeout=30\r\n";
  TempFolder elsewhere;
  elsewhere.write("boot.ini", secret);
  TempFolder folder;
  folder.write("dorinfo1.def", example_node_file());
  const std::string name = (folder / "dorinfo2.def").string();
  const std::string lone = (folder / "lone").string();
  const std::string link = (folder / "link").string();
  const std::string outside = (elsewhere / "boot.ini").string();
  std::atomic<bool> stop{false};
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
  for (; runs < 300 && std::chrono::steady_clock::now() < deadline; ++runs) {
    const int status =
        run_in_folder(folder.path(), source_path(kRateHiProgram.path), {})
            .status;
    EXPECT_TRUE(status == 0 || status == 255) << "status " << status;
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(elsewhere.read("boot.ini"), secret) << "after " << runs << " runs";
}

}  // namespace
}  // namespace tests
