// The Win32 layer under wine, where a Linux process may move the names of
// files that wine programs hold open, in scenes whose timing a real race
// meets only now and then (tests/programs/wine_folder_test.py runs the
// real race): the seam makes a file system keep change times coarser than
// the swaps, and holds a rename under way across a look.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "hosts/host_file_services.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/in_temp_folder.h"
#include "tests/hosts/linux_hand.h"
#include "tests/hosts/system_seam.h"
#include "tests/support/example_node.h"
#include "tests/support/temp_folder.h"

namespace tests {

using hosts::HostFileServices;
using rewriter::kRateHi;
using rewriter::kStatusFailed;
using rewriter::Reason;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

namespace fs = std::filesystem;

constexpr LONGLONG kMillisecond = 10'000;  // in 100 ns units

// The change time of one file as a file system keeps it to a tick: a
// change within the tick of an earlier one leaves the time as it was. The
// ticks are counted from the first change, the worst case: the whole of a
// tick is then left to changes that do not show. The time is the seam's
// clock, which only the layer's waits move on: every other step of a run
// is as quick as can be.
class CoarseChangeTime {
 public:
  explicit CoarseChangeTime(LONGLONG tick) : tick_(tick) {}

  void changed() {
    const LONGLONG at = system_seam().clock.value();
    if (!origin_) origin_ = at;
    time_ = *origin_ + (at - *origin_) / tick_ * tick_;
  }
  // What the file system tells; a file not yet changed keeps its own.
  void tell(LONGLONG& changed) const {
    if (origin_) changed = time_;
  }

 private:
  LONGLONG tick_;
  std::optional<LONGLONG> origin_;
  LONGLONG time_ = 0;
};

// A file outside the folder that the run must never cut or write.
const std::string kSecret = "[boot loader]\r\ntimeout=30\r\n";

class Win32WineScenesTest : public InTempFolder {
 protected:
  void SetUp() override {
    InTempFolder::SetUp();
    hand_ = LinuxHand::under_wine();
    if (!hand_) GTEST_SKIP() << "Windows keeps the names of open files still";
    elsewhere_.write("boot.ini", kSecret);
    folder_.write("dorinfo1.def", example_node_file());
  }

  // dorinfo2.def made a second name of the file outside, the Linux way.
  void link_outside() const {
    hand_->link(elsewhere_ / "boot.ini", "link");
    hand_->rename("link", "dorinfo2.def");
  }
  // A lone file of the folder's own put over dorinfo2.def, the Linux way.
  void put_lone() const {
    CloseHandle(CreateFileA("lone", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    hand_->rename("lone", "dorinfo2.def");
  }

  std::optional<LinuxHand> hand_;
  TempFolder elsewhere_;
};

// A Linux process swaps dorinfo2.def between the two steps of a look, as
// in the wine race: just before the name is opened it becomes a second
// name of the file outside, and just before the file so opened has its
// links counted a lone file takes the name, so that the file outside is
// counted with its one name left. It does so at the run's own open of its
// output, and at the looks after that up to a last open. Each swap sets
// the outside file's change time anew, as the file system keeps it; the
// run must see the swap in every case and end 255 with that file whole.
TEST_F(Win32WineScenesTest, ASwapWithinOneChangeTimeIsSeen) {
  struct Case {
    const char* what;
    LONGLONG tick;
    int last_open;  // the last open of the name that meets a swap
  };
  const Case cases[] = {
      // Linux keeps change times to the tick of its clock, 10 ms at
      // fewest ticks a second.
      {"at every look, change times to a 10 ms tick", 10 * kMillisecond, 1000},
      // Within one change time, a swap redone at each of two looks passes
      // both; the third, with the name left alone, tells.
      {"at the first two looks, change times to the second",
       1000 * kMillisecond, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    folder_.write("dorinfo2.def", "old");
    CoarseChangeTime changes(c.tick);
    int opens = 0;
    bool counting = false;
    RunOutcome run;
    {
      const SeamFaults seam([&](const SystemCall& call) {
        if (call.file != "dorinfo2.def") return SystemFault{};
        if (call.name == "CreateFileA" && ++opens <= c.last_open) {
          link_outside();
          changes.changed();
          counting = true;
        } else if (call.name == "GetFileInformationByHandle" && counting) {
          put_lone();
          changes.changed();
          counting = false;
        }
        return SystemFault{};
      });
      system_seam().clock = 133'000'000'000'000'000;  // in 2022
      system_seam().change_time = [&changes](const SystemCall&,
                                             LONGLONG& changed) {
        changes.tell(changed);
      };
      HostFileServices files;
      run = rewrite_run(files, kRateHi);
      EXPECT_EQ(system_seam().open_handles(), 0);
    }
    EXPECT_EQ(run.status, kStatusFailed);
    EXPECT_EQ(run.reason, Reason::output_not_own);
    EXPECT_EQ(elsewhere_.read("boot.ini"), kSecret);
  }
}

// dorinfo2.def, a second name of the file outside, is being replaced by a
// Linux rename of a lone file, still under way as the run starts: the file
// outside is already counted with one name fewer, but a look-up of the
// name still finds it. Reading the folder with a wildcard waits for the
// rename to end; a look-up of one name does not. The run must wait it out
// and end 255 with that file whole.
TEST_F(Win32WineScenesTest, ARenameUnderWayIsWaitedOut) {
  ASSERT_TRUE(CreateHardLinkA(
      "dorinfo2.def", (elsewhere_ / "boot.ini").string().c_str(), nullptr));
  folder_.write("lone", "");
  const HANDLE outside =
      CreateFileA((elsewhere_ / "boot.ini").string().c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION known;
  ASSERT_TRUE(GetFileInformationByHandle(outside, &known));
  CloseHandle(outside);
  bool under_way = true;
  RunOutcome run;
  {
    const SeamFaults seam([&](const SystemCall& call) {
      if (under_way && call.name == "FindFirstFileA" &&
          call.file.find_first_of("*?") != std::string::npos) {
        hand_->rename("lone", "dorinfo2.def");
        under_way = false;
      }
      return SystemFault{};
    });
    system_seam().file_information = [&](const SystemCall&,
                                         BY_HANDLE_FILE_INFORMATION& info) {
      if (under_way &&
          info.dwVolumeSerialNumber == known.dwVolumeSerialNumber &&
          info.nFileIndexHigh == known.nFileIndexHigh &&
          info.nFileIndexLow == known.nFileIndexLow) {
        --info.nNumberOfLinks;
      }
    };
    HostFileServices files;
    run = rewrite_run(files, kRateHi);
    EXPECT_EQ(system_seam().open_handles(), 0);
  }
  EXPECT_FALSE(under_way) << "the rename was never waited out";
  EXPECT_EQ(run.status, kStatusFailed);
  EXPECT_EQ(run.reason, Reason::output_not_own);
  EXPECT_EQ(elsewhere_.read("boot.ini"), kSecret);
}

}  // namespace
}  // namespace tests
