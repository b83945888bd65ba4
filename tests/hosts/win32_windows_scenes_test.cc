// The Win32 layer in scenes a node meets on Windows, set through the seam
// where wine does not show them itself: symbolic links, locks that refuse
// another program's writes, a drive that is not ready. Windows is no wine:
// asked for wine's functions, the seam answers that there are none, so
// that the layer takes its Windows path.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "hosts/host_file_services.h"
#include "hosts/program.h"
#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/in_temp_folder.h"
#include "tests/hosts/system_seam.h"
#include "tests/support/ascii_case.h"
#include "tests/support/example_node.h"
#include "tests/support/programs.h"
#include "tests/support/sweep_inputs.h"
#include "tests/support/temp_folder.h"

namespace tests {

using hosts::HostFileServices;
using hosts::run_program;
using rewriter::Handle;
using rewriter::kRateHi;
using rewriter::kStatusComplete;
using rewriter::kStatusFailed;
using rewriter::Reason;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

HANDLE handle_of(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// What Windows answers where wine would answer otherwise: no function of
// wine's is found.
SystemFault as_windows(const SystemCall& call) {
  return call.name == "GetProcAddress"
             ? SystemFault{SystemFault::refuse, ERROR_PROC_NOT_FOUND}
             : SystemFault{};
}

// Whether Windows refuses another program's write of size bytes at offset
// into the file at path: it does while another handle holds a lock on any
// of them. Wine keeps the locks but lets such writes through; here a lock
// of the writer's own over the bytes shows whether another is held.
bool held_from_others(const std::string& path, DWORD offset, DWORD size) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = offset;
  const bool locked =
      LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 size, 0, &at) != 0;
  const bool held = !locked && GetLastError() == ERROR_LOCK_VIOLATION;
  if (locked) UnlockFileEx(file, 0, size, 0, &at);
  CloseHandle(file);
  return held;
}

// Another program's write of bytes at offset into the file at path, as
// Windows makes it; true when they were written.
bool write_as_another(const std::string& path, DWORD offset,
                      const std::string& bytes) {
  const auto size = static_cast<DWORD>(bytes.size());
  if (held_from_others(path, offset, size)) return false;
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD put = 0;
  const bool written =
      WriteFile(file, bytes.data(), size, &put, &at) != 0 && put == size;
  CloseHandle(file);
  return written;
}

std::optional<std::string> contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Win32WindowsScenesTest : public InTempFolder {
 protected:
  // One run of RATEHI on the layer, with the seam dealing the calls.
  static RunOutcome run(std::function<SystemFault(const SystemCall&)> calls) {
    const SeamFaults seam(std::move(calls));
    HostFileServices files;
    const RunOutcome outcome = rewrite_run(files, kRateHi);
    EXPECT_EQ(system_seam().open_handles(), 0);
    return outcome;
  }
};

TEST_F(Win32WindowsScenesTest, EachWriteGoesAtTheEndOfTheOutput) {
  // The output's bytes go at its end, wherever its handle's file pointer
  // stands. Moved, the bytes still land in order; with the file cut to
  // nothing by another hand, its length then tells, and the run fails. At
  // the file pointer, the bytes would land past a run of NUL bytes, and
  // the length would come out right.
  folder_.write("dorinfo1.def", many_blocks());
  ASSERT_EQ(run(as_windows).status, kStatusComplete);
  const std::optional<std::string> whole = folder_.read("dorinfo2.def");
  ASSERT_TRUE(whole);
  struct Case {
    const char* what;
    bool (*before_second_write)(HANDLE output);
    int status;
  };
  const Case cases[] = {
      {"the file pointer moved back to the start",
       [](HANDLE output) {
         return SetFilePointer(output, 0, nullptr, FILE_BEGIN) !=
                INVALID_SET_FILE_POINTER;
       },
       kStatusComplete},
      {"the file pointer moved past the end",
       [](HANDLE output) {
         return SetFilePointer(output, 4096, nullptr, FILE_END) !=
                INVALID_SET_FILE_POINTER;
       },
       kStatusComplete},
      {"the file cut to nothing by another hand",
       [](HANDLE) {
         const HANDLE other = CreateFileA(
             "dorinfo2.def", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         const bool cut = other != INVALID_HANDLE_VALUE && SetEndOfFile(other);
         CloseHandle(other);
         return cut;
       },
       kStatusFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("dorinfo2.def", "old");
    int writes = 0;
    bool done = false;
    const RunOutcome outcome = run([&](const SystemCall& call) {
      if (call.name == "WriteFile" && call.file == "dorinfo2.def" &&
          ++writes == 2) {
        done = c.before_second_write(handle_of(call.handle));
      }
      return as_windows(call);
    });
    ASSERT_TRUE(done) << "error " << GetLastError();
    EXPECT_EQ(outcome.status, c.status);
    const std::optional<std::string> written = folder_.read("dorinfo2.def");
    ASSERT_TRUE(written);
    const auto nuls = std::count(written->begin(), written->end(), '\0');
    if (c.status == kStatusComplete) {
      EXPECT_TRUE(*written == *whole)
          << written->size() << " bytes of " << whole->size() << ", " << nuls
          << " of them NUL";
    } else {
      EXPECT_EQ(outcome.reason, Reason::output_unkept);
      EXPECT_EQ(nuls, 0);
    }
  }
}

TEST_F(Win32WindowsScenesTest, AListingRefusedIsNoEmptyFolder) {
  // With no dorinfo2.def by its own name, the folder's listing tells
  // whether it stands in another letter case. Only a folder with nothing
  // to list, as a drive's root may be, lists as empty; a listing refused
  // is no answer, and nothing is made on the strength of it.
  struct Case {
    DWORD error;
    int status;
    Reason reason;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, kStatusComplete, Reason::written},
      {ERROR_ACCESS_DENIED, kStatusFailed, Reason::folder_unlisted},
      {ERROR_NOT_READY, kStatusFailed, Reason::folder_unlisted},
      {ERROR_PATH_NOT_FOUND, kStatusFailed, Reason::folder_unlisted},
  };
  folder_.write("dorinfo1.def", example_node_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    DeleteFileA("dorinfo2.def");
    const RunOutcome outcome = run([&c](const SystemCall& call) {
      return call.name == "FindFirstFileA" && call.file == "*"
                 ? SystemFault{SystemFault::refuse, static_cast<int>(c.error)}
                 : as_windows(call);
    });
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(folder_.read("dorinfo2.def").has_value(),
              c.status == kStatusComplete);
  }
}

TEST_F(Win32WindowsScenesTest, AnOutputThatIsASymbolicLinkIsLeftAlone) {
  // dorinfo2.def is a symbolic link. Opened as itself it is told for no
  // file: its own data is neither cut nor written, and the file it leads
  // to is not opened for writing, nor held from its other users: another
  // program may write it all through the run.
  TempFolder elsewhere;
  elsewhere.write("target", "keep");
  folder_.write("dorinfo1.def", example_node_file());
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"to a file in another folder", (elsewhere / "target").string()},
      {"to the input", "dorinfo1.def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("dorinfo2.def", "link data");
    const std::optional<std::string> target_bytes = contents(c.target);
    int held = 0;
    const SeamFaults seam([&](const SystemCall& call) {
      if (held_from_others(c.target, 0, 1)) ++held;
      return as_windows(call);
    });
    system_seam().link_target =
        [&c](const std::string& name) -> std::optional<std::string> {
      if (ascii_lowered(name) != "dorinfo2.def") return std::nullopt;
      return c.target;
    };
    HostFileServices files;
    const RunOutcome outcome = rewrite_run(files, kRateHi);
    EXPECT_EQ(outcome.status, kStatusFailed);
    EXPECT_EQ(outcome.reason, Reason::output_unopened);
    EXPECT_EQ(held, 0) << "calls made while the target was locked";
    EXPECT_EQ(system_seam().open_handles(), 0);
    EXPECT_EQ(folder_.read("dorinfo2.def"), "link data");
    EXPECT_EQ(contents(c.target), target_bytes);
  }
}

TEST_F(Win32WindowsScenesTest, AnotherProgramsWriteDuringTheRunIsRefused) {
  // Once the run holds dorinfo2.def, a write of another program's is
  // refused wherever it falls, past the file's end too, and the run's text
  // comes out whole.
  folder_.write("dorinfo1.def", example_node_file());
  for (const DWORD offset : {0UL, 100UL, 65536UL}) {
    SCOPED_TRACE(offset);
    folder_.write("dorinfo2.def", "old");
    bool tried = false;
    bool refused = false;
    const RunOutcome outcome = run([&](const SystemCall& call) {
      if (!tried && call.name == "WriteFile" && call.file == "dorinfo2.def") {
        tried = true;
        refused = !write_as_another("dorinfo2.def", offset, "X");
      }
      return as_windows(call);
    });
    EXPECT_TRUE(tried);
    EXPECT_TRUE(refused);
    EXPECT_EQ(outcome.status, kStatusComplete);
    EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(kRateHiProgram));
  }
}

TEST_F(Win32WindowsScenesTest, ADriveThatIsNotReadyFailsTheRunUnattended) {
  // The current folder is on a drive that is not ready: every call that
  // names a file meets it. Windows then asks whoever sits at the machine,
  // in a dialog that waits for an answer, unless the process has said at
  // its start that it takes such errors itself; a node runs unattended,
  // and must end 255 instead.
  const UINT kept = SetErrorMode(0);  // as a process starts
  int dialogs = 0;
  int status = 0;
  {
    const SeamFaults seam([&dialogs](const SystemCall& call) {
      if (call.name != "CreateFileA" && call.name != "GetFileAttributesA" &&
          call.name != "FindFirstFileA") {
        return as_windows(call);
      }
      if ((GetErrorMode() & SEM_FAILCRITICALERRORS) == 0) ++dialogs;
      return SystemFault{SystemFault::refuse, ERROR_NOT_READY};
    });
    const char* const arguments[] = {"RATEHI"};
    status = run_program(kRateHi, 1, arguments);
  }
  SetErrorMode(kept);
  EXPECT_EQ(status, kStatusFailed);
  EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace tests
