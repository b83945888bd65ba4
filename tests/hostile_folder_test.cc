// The built programs in node folders that a careless or hostile hand laid
// out: one file under two names, links out of the folder, FIFOs, an endless
// input, two runs at once. Every run has a time bound, so that a program
// that hangs fails the test instead of stopping it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/door_model.h"
#include "tests/example_node.h"
#include "tests/program_runner.h"
#include "tests/programs.h"
#include "tests/source_paths.h"
#include "tests/temp_folder.h"

namespace rewriter {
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

TEST(HostileFolderTest, EndlessInputEndsWithTheOutput) {
  for (const TestedProgram& program : kPrograms) {
    SCOPED_TRACE(program.name);
    TempFolder folder;
    fs::create_symlink("/dev/zero", folder / "dorinfo1.def");
    // The output can grow to 64 KiB; the input never ends.
    EXPECT_EQ(finish(start(folder.path(), program, 64 * 1024)), 255);
  }
}

TEST(HostileFolderTest, TwoRunsAtOnceNeverMix) {
  // Large enough that two unguarded runs overlap.
  std::string input;
  while (input.size() < 300 * 1024) input += example_node_file();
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
}  // namespace rewriter
