// The built programs in node folders that a careless or hostile hand laid
// out: one file under two names, links out of the folder, FIFOs, devices,
// names swapped while a run is under way, two runs at once. Every run has a
// time bound, so that a program that hangs fails the test instead of stopping
// it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill is POSIX's
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "rewriter/command_line.h"
#include "rewriter/file_services.h"
#include "tests/support/door_model.h"
#include "tests/support/example_node.h"
#include "tests/support/kept_text.h"
#include "tests/support/program_runner.h"
#include "tests/support/programs.h"
#include "tests/support/source_paths.h"
#include "tests/support/temp_folder.h"

namespace tests {

using rewriter::Console;
using rewriter::kLockWaitSeconds;
using rewriter::Reason;
using rewriter::tell;

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kTimedOut = -1;
// Far beyond any run's time on a busy machine, and short enough that a
// hang shows quickly.
constexpr milliseconds kTimeBound{5000};

pid_t start(const fs::path& folder, const TestedProgram& program,
            rlim_t file_size_limit = RLIM_INFINITY) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, 0);
    ::dup2(nothing, 1);
    ::dup2(nothing, 2);
    const rlimit limit{file_size_limit, file_size_limit};
    if (::chdir(folder.c_str()) == 0 &&
        ::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      exec_program(source_path(program.path), {});
    }
    ::_exit(127);
  }
  return child;
}

// The child's exit status; kTimedOut, with the child killed, when it runs
// past the bound.
int finish(pid_t child) {
  const auto deadline = steady_clock::now() + kTimeBound;
  int wait_status = 0;
  while (::waitpid(child, &wait_status, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &wait_status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                : 1000 + WTERMSIG(wait_status);
}

int run(const fs::path& folder, const TestedProgram& program) {
  return finish(start(folder, program));
}

TEST(HostileFolderTest, OneFileUnderTwoNames) {
  struct Case {
    const char* what;
    const char* file;  // the one real file, holding the caller's data
    std::function<void(const fs::path&)> link;
  };
  const Case cases[] = {
      {"dorinfo2.def a symbolic link to dorinfo1.def", "dorinfo1.def",
       [](const fs::path& f) {
         fs::create_symlink("dorinfo1.def", f / "dorinfo2.def");
       }},
      {"dorinfo2.def a hard link to dorinfo1.def", "dorinfo1.def",
       [](const fs::path& f) {
         fs::create_hard_link(f / "dorinfo1.def", f / "dorinfo2.def");
       }},
      {"DORINFO2.DEF a symbolic link to dorinfo1.def", "dorinfo1.def",
       [](const fs::path& f) {
         fs::create_symlink("dorinfo1.def", f / "DORINFO2.DEF");
       }},
      {"DORINFO1.DEF a symbolic link to dorinfo2.def", "dorinfo2.def",
       [](const fs::path& f) {
         fs::create_symlink("dorinfo2.def", f / "DORINFO1.DEF");
       }},
  };
  for (const Case& c : cases) {
    for (const TestedProgram& program : kPrograms) {
      SCOPED_TRACE(std::string(c.what) + ", " + program.name);
      TempFolder folder;
      folder.write(c.file, example_node_file());
      c.link(folder.path());
      EXPECT_EQ(run(folder.path(), program), 255);
      EXPECT_EQ(folder.read(c.file), example_node_file());
    }
  }
}

TEST(HostileFolderTest, OutputLeadingOutOfTheFolder) {
  for (const bool symbolic : {true, false}) {
    for (const TestedProgram& program : kPrograms) {
      SCOPED_TRACE(std::string(symbolic ? "symbolic" : "hard") + " link, " +
                   program.name);
      TempFolder elsewhere;
      elsewhere.write("passwd", "root:x:0:0::/root:/bin/sh\n");
      TempFolder folder;
      folder.write("dorinfo1.def", example_node_file());
      if (symbolic) {
        fs::create_symlink(elsewhere / "passwd", folder / "dorinfo2.def");
      } else {
        fs::create_hard_link(elsewhere / "passwd", folder / "dorinfo2.def");
      }
      EXPECT_EQ(run(folder.path(), program), 255);
      EXPECT_EQ(elsewhere.read("passwd"), "root:x:0:0::/root:/bin/sh\n");
    }
  }
}

TEST(HostileFolderTest, FifosAreRefusedAtOnce) {
  for (const char* fifo : {"dorinfo1.def", "dorinfo2.def"}) {
    for (const TestedProgram& program : kPrograms) {
      SCOPED_TRACE(std::string(fifo) + " a FIFO, " + program.name);
      TempFolder folder;
      if (std::string(fifo) != "dorinfo1.def") {
        folder.write("dorinfo1.def", example_node_file());
      }
      ASSERT_EQ(::mkfifo((folder / fifo).c_str(), 0644), 0);
      EXPECT_EQ(run(folder.path(), program), 255);
      EXPECT_TRUE(fs::is_fifo(folder / fifo));
    }
  }
}

TEST(HostileFolderTest, DeviceInputsAreRefusedAtOnce) {
  // One that never ends, one that fails writes, one that blocks a read,
  // and one that is merely empty: none is a door file.
  for (const char* device :
       {"/dev/zero", "/dev/full", "/dev/ptmx", "/dev/null"}) {
    for (const bool stale : {false, true}) {
      SCOPED_TRACE(std::string(device) + (stale ? ", old output" : ""));
      TempFolder folder;
      fs::create_symlink(device, folder / "dorinfo1.def");
      if (stale) folder.write("dorinfo2.def", "old caller");
      // The output can grow to 64 KiB, should the input be read at all.
      EXPECT_EQ(finish(start(folder.path(), kRateHiProgram, rlim_t{64} * 1024)),
                255);
      EXPECT_EQ(
          folder.read("dorinfo2.def"),
          stale ? std::optional<std::string>("old caller") : std::nullopt);
    }
  }
}

TEST(HostileFolderTest, PseudoFileInputsEndAtOnce) {
  // A regular file by its type that states no length and reads on for
  // 2^38 bytes, as any user can link to. The run ends at its first read
  // with 255 and an empty output; the file size limit only keeps a faulty
  // build from filling the disk.
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "an old output" : "no old output");
    TempFolder folder;
    fs::create_symlink("/proc/self/pagemap", folder / "dorinfo1.def");
    if (stale) {
      // No more readable than the pseudo-file, which its owner alone reads.
      folder.write("dorinfo2.def", "old caller");
      fs::permissions(folder / "dorinfo2.def",
                      fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(finish(start(folder.path(), kRateHiProgram, rlim_t{1024} * 1024)),
              255);
    EXPECT_EQ(folder.read("dorinfo2.def"), "");
  }
}

// Whether child holds path open; false once it has ended.
bool holds_open(pid_t child, const fs::path& path) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
  for (const auto& fd : fs::directory_iterator(fds, error)) {
    if (fs::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

// An input long enough that a run is still at work when it is caught.
std::string long_input() {
  std::string input;
  while (input.size() < std::size_t{16} * 1024 * 1024)
    input += example_node_file();
  return input;
}

// Starts program in folder and stops it once it has written into its
// output, so that a change made meanwhile surely lands after its own
// checks and cut (a slow machine, or qemu, can be caught between the open
// and the cut). SIGCONT lets it go on.
pid_t start_caught_writing(const TempFolder& folder,
                           const TestedProgram& program) {
  const fs::path output = fs::canonical(folder.path()) / "dorinfo2.def";
  const pid_t child = start(folder.path(), program);
  const auto deadline = steady_clock::now() + kTimeBound;
  std::error_code error;
  while (!(holds_open(child, output) && fs::file_size(output, error) > 0 &&
           !error) &&
         steady_clock::now() < deadline) {
  }
  EXPECT_EQ(::kill(child, SIGSTOP), 0);
  return child;
}

TEST(HostileFolderTest, OutputChangedWhileWritten) {
  const std::string input = long_input();
  struct Case {
    const char* what;
    void (*change)(const TempFolder&);
  };
  const Case cases[] = {
      {"unlinked", [](const TempFolder& f) { fs::remove(f / "dorinfo2.def"); }},
      {"another file renamed over it",
       [](const TempFolder& f) {
         f.write("other", "other");
         fs::rename(f / "other", f / "dorinfo2.def");
       }},
      {"cut",
       [](const TempFolder& f) { fs::resize_file(f / "dorinfo2.def", 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.write("dorinfo1.def", input);
    const pid_t child = start_caught_writing(folder, kRateLoProgram);
    c.change(folder);
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    EXPECT_EQ(finish(child), 255);
    EXPECT_EQ(folder.read("dorinfo1.def")->size(), input.size());
  }
}

TEST(HostileFolderTest, InputChangedWhileRead) {
  // Another process at the input while a run reads it: each change ends
  // the run with 255, and no output grows past the copy of the input as it
  // was at the open. The input's time is set back an hour first, so that
  // a rewrite shows in it whatever the tick of the file system's clock.
  const std::string input = long_input();
  const std::string full =
      model_output(input, kRateLoProgram.settings.forced_rate_line);
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
    bool clean_prefix;
  };
  const Case cases[] = {
      {"cut", [](const fs::path& in) { fs::resize_file(in, 1000); }, true},
      {"grown",
       [](const fs::path& in) {
         std::ofstream(in, std::ios::binary | std::ios::app)
             << example_node_file();
       },
       true},
      {"rewritten at its length",
       [](const fs::path& in) {
         std::fstream file(in, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(fs::file_size(in) / 2));
         file << std::string(4096, 'y');
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.write("dorinfo1.def", input);
    fs::last_write_time(
        folder / "dorinfo1.def",
        fs::file_time_type::clock::now() - std::chrono::hours(1));
    const pid_t child = start_caught_writing(folder, kRateLoProgram);
    c.change(folder / "dorinfo1.def");
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    EXPECT_EQ(finish(child), 255);
    const auto output = folder.read("dorinfo2.def");
    ASSERT_TRUE(output);
    EXPECT_LE(output->size(), full.size());
    if (c.clean_prefix) {
      EXPECT_TRUE(full.starts_with(*output))
          << "an output of " << output->size() << " bytes";
    }
  }
}

// What the run checks is the file it opened, not the name: another file
// renamed over dorinfo1.def mid-read leaves the opened one as it was, and
// the run ends with 0 and that file's copy, as one a moment sooner would.
TEST(HostileFolderTest, AnInputRenamedOverMidReadIsTheFileItOpened) {
  const std::string input = long_input();
  TempFolder folder;
  folder.write("dorinfo1.def", input);
  folder.write("other", example_node_file());
  const pid_t child = start_caught_writing(folder, kRateLoProgram);
  fs::rename(folder / "other", folder / "dorinfo1.def");
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_EQ(finish(child), 0);
  EXPECT_EQ(folder.read("dorinfo2.def"),
            model_output(input, kRateLoProgram.settings.forced_rate_line));
  EXPECT_EQ(folder.read("dorinfo1.def"), example_node_file());
}

// A known limit, kept as a test of what happens today: a process that
// ignores the lock and writes into the output without changing its length
// leaves no trace that a program could see. The run ends with 0, and the
// output holds the other process's bytes.
TEST(HostileFolderTest, KnownLimitAWriterIgnoringTheLockIsNotSeen) {
  const std::string input = long_input();
  TempFolder folder;
  folder.write("dorinfo1.def", input);
  const pid_t child = start_caught_writing(folder, kRateLoProgram);
  {
    std::fstream output(folder / "dorinfo2.def",
                        std::ios::binary | std::ios::in | std::ios::out);
    output << "THE OTHER CALLER";
  }
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_EQ(finish(child), 0);
  const auto output = folder.read("dorinfo2.def");
  ASSERT_TRUE(output);
  EXPECT_EQ(
      output->size(),
      model_output(input, kRateLoProgram.settings.forced_rate_line).size());
  EXPECT_TRUE(output->starts_with("THE OTHER CALLER"));
}

TEST(HostileFolderTest, ACopyIsNoMoreReadableThanItsInput) {
  // A run in a folder anyone may write, its input a link to a file that
  // few may read. A new copy is no more readable than the input, less the
  // umask, and its owner always reads and writes it, so that the next run
  // can; a second run proves it. An output that is there already keeps
  // its own mode, and one that more may read than may read the input is
  // refused and left as it was.
  struct Case {
    mode_t input;
    mode_t mask;
    std::optional<mode_t> existing;
    int status;
    mode_t output;
    uid_t owner = 0;  // of the existing output
  };
  const Case cases[] = {
      {0600, 0022, std::nullopt, 0, 0600},
      {0640, 0022, std::nullopt, 0, 0640},
      {0644, 0022, std::nullopt, 0, 0644},
      {0644, 0077, std::nullopt, 0, 0600},
      {0644, 0000, std::nullopt, 0, 0644},
      {0755, 0000, std::nullopt, 0, 0644},
      {0644, 0222, std::nullopt, 0, 0644},  // the owner still writes
      {0644, 0777, std::nullopt, 0, 0600},  // the owner still reads
      {0400, 0777, std::nullopt, 0, 0600},
      {0644, 0022, 0600, 0, 0600},
      {0640, 0022, 0640, 0, 0640},
      {0600, 0022, 0644, 255, 0644},  // everyone would read the copy
      {0600, 0022, 0640, 255, 0640},  // its group would
      {0640, 0022, 0604, 255, 0604},
      {0600, 0022, 0600, 255, 0600, 65534},  // its owner would
      {0604, 0022, 0644, 0, 0644, 65534},    // as everyone may already
  };
  const mode_t previous = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << c.input << " under " << c.mask << ", output "
                 << c.existing.value_or(0) << " of " << std::dec << c.owner);
    TempFolder secrets;
    secrets.write("node", example_node_file());
    fs::permissions(secrets / "node", static_cast<fs::perms>(c.input));
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(secrets / "node", folder / "dorinfo1.def");
    if (c.existing) {
      folder.write("dorinfo2.def", "old caller");
      fs::permissions(folder / "dorinfo2.def",
                      static_cast<fs::perms>(*c.existing));
      if (c.owner != 0 &&
          (::geteuid() != 0 || ::chown((folder / "dorinfo2.def").c_str(),
                                       c.owner, static_cast<gid_t>(-1)) != 0)) {
        continue;  // only root gives a file away
      }
    }
    for (int round = 0; round < (c.status == 0 ? 2 : 1); ++round) {
      ::umask(c.mask);
      EXPECT_EQ(run(folder.path(), kRateHiProgram), c.status);
      ::umask(0);
      struct stat info;
      ASSERT_EQ(::stat((folder / "dorinfo2.def").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.output);
      EXPECT_EQ(folder.read("dorinfo2.def"),
                c.status == 0 ? example_output(kRateHiProgram) : "old caller");
    }
  }
  ::umask(previous);
}

TEST(HostileFolderTest, NameFlippedToAFileElsewhereDuringRuns) {
  // Another process swaps the output's name, over and over, between a
  // lone file and a second name of a file outside the folder. Whatever
  // the timing, that file is never cut or written.
  const std::string secret = "root:x:0:0::/root:/bin/sh\n";
  TempFolder elsewhere;
  elsewhere.write("passwd", secret);
  TempFolder folder;
  folder.write("dorinfo1.def", example_node_file());
  const pid_t flipper = ::fork();
  if (flipper == 0) {
    const fs::path name = folder / "dorinfo2.def";
    const fs::path lone = folder / "lone";
    const fs::path link = folder / "link";
    for (;;) {
      ::close(::open(lone.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      ::rename(lone.c_str(), name.c_str());
      ::link((elsewhere / "passwd").c_str(), link.c_str());
      ::rename(link.c_str(), name.c_str());
    }
  }
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  int runs = 0;
  for (; runs < 300 && steady_clock::now() < deadline; ++runs) {
    const int status = run(folder.path(), kRateHiProgram);
    EXPECT_TRUE(status == 0 || status == 255) << "status " << status;
  }
  ::kill(flipper, SIGKILL);
  ::waitpid(flipper, nullptr, 0);
  EXPECT_EQ(elsewhere.read("passwd"), secret) << "after " << runs << " runs";
}

TEST(HostileFolderTest, TwoRunsAtOnceNeverMix) {
  // Large enough that two unguarded runs overlap.
  std::string input;
  while (input.size() < std::size_t{300} * 1024) input += example_node_file();
  const std::string high =
      model_output(input, kRateHiProgram.settings.forced_rate_line);
  const std::string low =
      model_output(input, kRateLoProgram.settings.forced_rate_line);
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    TempFolder folder;
    folder.write("dorinfo1.def", input);
    if (pair % 2 == 1) folder.write("dorinfo2.def", "stale");
    const pid_t first = start(folder.path(), kRateHiProgram);
    const pid_t second = start(folder.path(), kRateLoProgram);
    const int first_status = finish(first);
    const int second_status = finish(second);
    // Each waits for the other, then writes its own whole result.
    EXPECT_EQ(first_status, 0);
    EXPECT_EQ(second_status, 0);
    const auto output = folder.read("dorinfo2.def");
    ASSERT_TRUE(output);
    EXPECT_TRUE(*output == high || *output == low)
        << "a mixed file of " << output->size() << " bytes";
  }
}

TEST(HostileFolderTest, ADeviceThatNeverDrainsEndsTheRun) {
  // The output a terminal whose output is stopped and whose other side
  // nobody reads, as a printer off line would be: the run gives up after
  // the lock's wait, ten seconds, with its reason. A terminal opens only
  // from its own file system, so it is mounted over dorinfo2.def, in a
  // mount namespace of the run's own.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string other_name = ::ptsname(terminal);
  const int other_side = ::open(other_name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other_side, 0);
  ASSERT_EQ(::tcflow(other_side, TCOOFF), 0);
  TempFolder folder;
  folder.write("dorinfo1.def", example_node_file());
  folder.write("dorinfo2.def", "");
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const auto started = steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(other_name.c_str(), (folder / "dorinfo2.def").c_str(), nullptr,
                MS_BIND, nullptr) != 0 ||
        ::chdir(folder.path().c_str()) != 0) {
      ::_exit(77);
    }
    ::dup2(said[1], 2);
    ::close(said[0]);
    ::close(said[1]);
    exec_program(source_path(kRateHiProgram.path), {"-v"});
    ::_exit(127);
  }
  ::close(said[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = ::read(said[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(said[0]);
  const int status = finish(child);
  const auto took = steady_clock::now() - started;
  ::close(other_side);
  ::close(terminal);
  if (status == 77) GTEST_SKIP() << "no mount of one's own here";
  EXPECT_EQ(status, 255);
  KeptText expected;
  tell(Reason::output_stalled, folder.path().string(), "",
       kRateHiProgram.settings, Console::posix, expected);
  EXPECT_EQ(line, expected.text);
  EXPECT_GE(took, std::chrono::seconds(kLockWaitSeconds));
}

TEST(HostileFolderTest, NodeFolderThroughASymbolicLink) {
  TempFolder folder;
  folder.write("dorinfo1.def", example_node_file());
  TempFolder links;
  fs::create_directory_symlink(folder.path(), links / "node1");
  for (const TestedProgram& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(run(links / "node1", program), 0);
    EXPECT_EQ(folder.read("dorinfo2.def"), example_output(program));
  }
}

}  // namespace
}  // namespace tests
