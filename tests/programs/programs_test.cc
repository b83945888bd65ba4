// The three built programs, run as a BBS runs them: in a node folder of
// real files, with real faults.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rewriter/command_line.h"
#include "tests/support/ascii_case.h"
#include "tests/support/example_node.h"
#include "tests/support/expected_help.h"
#include "tests/support/kept_text.h"
#include "tests/support/program_runner.h"
#include "tests/support/programs.h"
#include "tests/support/source_paths.h"
#include "tests/support/temp_folder.h"

namespace tests {

using rewriter::answer;
using rewriter::Asked;
using rewriter::Console;
using rewriter::kRateHi;
using rewriter::kRateLo;
using rewriter::kRateMid;
using rewriter::Reason;
using rewriter::tell;

namespace {

namespace fs = std::filesystem;

using Program = TestedProgram;
const Program& kRateHi = kRateHiProgram;
const Program& kRateMid = kRateMidProgram;
const Program& kRateLo = kRateLoProgram;

Finished run_in(const fs::path& folder, const Program& program,
                const std::vector<std::string>& arguments = {}) {
  return run_in_folder(folder, source_path(program.path), arguments);
}

// The names in folder that equal name ignoring case.
int entries_named(const fs::path& folder, const std::string& name) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    count +=
        ascii_lowered(entry.path().filename().string()) == ascii_lowered(name)
            ? 1
            : 0;
  }
  return count;
}

class ProgramsTest : public ::testing::Test {
 protected:
  // Runs program and checks what holds after every run: the input is
  // unchanged and nothing was printed.
  int run(const Program& program,
          const std::vector<std::string>& arguments = {}) {
    const auto input_before = folder_.read("dorinfo1.def");
    const Finished finished = run_in(folder_.path(), program, arguments);
    EXPECT_EQ(finished.printed, "");
    EXPECT_EQ(folder_.read("dorinfo1.def"), input_before);
    return finished.status;
  }

  TempFolder folder_;
};

TEST_F(ProgramsTest, ExampleNodeFolder) {
  folder_.write("dorinfo1.def", example_node_file());
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(run(program), 0);
    EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(program));
  }
}

TEST_F(ProgramsTest, ArgumentsAreIgnored) {
  folder_.write("dorinfo1.def", example_node_file());
  std::vector<std::string> arguments = {
      "3", "-help", "--HELP", "/h", "-?", "-V", "--verbos", "dorinfo3.def", ""};
#ifndef _WIN32
  // Paths, not switches, here.
  arguments.emplace_back("/?");
  arguments.emplace_back("/V");
#endif
  EXPECT_EQ(run(kRateMid, arguments), 0);
  EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(kRateMid));
}

#ifdef _WIN32
constexpr Console kTestedConsole = Console::dos;
#else
constexpr Console kTestedConsole = Console::posix;
#endif

// What a program answers on this host, as the shared code words it.
std::string answer_of(const Program& program, Asked asked) {
  KeptText out;
  answer(asked, program.settings, kTestedConsole, out);
  return out.text;
}

// The line after a run in folder, as the shared code words it on this
// host, without the system's cause.
std::string line_of(const Program& program, Reason reason,
                    const fs::path& folder) {
  KeptText out;
  tell(reason, fs::canonical(folder).string(), "", program.settings,
       kTestedConsole, out);
  return out.text;
}

// Whether errors is that line, the system's cause after it or not: the
// words are the C library's or the system's own, and the programs' C
// library need not be the tests'.
testing::AssertionResult tells(const std::string& errors,
                               const Program& program, Reason reason,
                               const fs::path& folder) {
  const std::string line = line_of(program, reason, folder);
  const std::string line_end = kTestedConsole == Console::dos ? "\r\n" : "\n";
  const std::string start = line.substr(0, line.size() - line_end.size());
  const bool with_cause = errors.size() > line.size() + 2 &&
                          errors.rfind(start + ": ", 0) == 0 &&
                          errors.ends_with(line_end) &&
                          errors.find('\n', start.size()) == errors.size() - 1;
  if (errors == line || with_cause) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "the line is " << errors << " where it should be " << line;
}

// The ways to ask for that line on this host, the first alone and the
// others among arguments that are ignored.
std::vector<std::vector<std::string>> verbose_spellings() {
  std::vector<std::vector<std::string>> spellings = {
      {"-v"}, {"3", "--verbose"}, {"-v", "dorinfo3.def"}};
#ifdef _WIN32
  spellings.push_back({"/V"});
  spellings.push_back({"2", "/v"});
#endif
  return spellings;
}

// The names in folder, in order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A person asking for help, in a folder where a run would show: no input,
// and an old output that a run would empty.
TEST(HelpTest, HelpAndVersionOpenNoFile) {
  struct Case {
    std::vector<std::string> arguments;
    Asked asked;
  };
  std::vector<Case> cases = {
      {{"--help"}, Asked::help},
      {{"-h"}, Asked::help},
      {{"--version"}, Asked::version},
      {{"3", "--help"}, Asked::help},
      {{"--version", "--help"}, Asked::version},
      {{"-h", "--version"}, Asked::help},
      // Asked for the line after a run too: there is no run.
      {{"-v", "--help"}, Asked::help},
      {{"--version", "--verbose"}, Asked::version},
  };
#ifdef _WIN32
  cases.push_back({{"/?"}, Asked::help});
  cases.push_back({{"2", "/?"}, Asked::help});
  cases.push_back({{"/V", "/?"}, Asked::help});
#endif
  const std::string old = "the last caller's copy";
  for (const Program& program : kPrograms) {
    const std::string help = answer_of(program, Asked::help);
    const std::string version = answer_of(program, Asked::version);
    ASSERT_NE(help, version);
    // What the person reads, word for word.
    EXPECT_EQ(run_in(TempFolder().path(), program, {"--help"}).printed,
              expected_help(program, kTestedConsole == Console::dos))
        << program.name;
    for (const Case& c : cases) {
      std::string trace = program.name;
      for (const std::string& argument : c.arguments) trace += " " + argument;
      SCOPED_TRACE(trace);
      TempFolder folder;
      folder.write("dorinfo2.def", old);
      const Finished finished = run_in(folder.path(), program, c.arguments);
      EXPECT_EQ(finished.status, 0);
      EXPECT_EQ(finished.printed, c.asked == Asked::help ? help : version);
      EXPECT_EQ(folder.read("dorinfo2.def"), old);
      EXPECT_EQ(names_in(folder.path()),
                std::vector<std::string>{"dorinfo2.def"});
    }
  }
}

// A standard output that takes nothing: the help must not pass for
// written, nor go to standard error instead.
TEST(HelpTest, AHelpThatCannotBeWrittenFails) {
  struct Case {
    const char* what;
    StandardOutputTo output;
  };
  const Case cases[] = {
      {"closed", StandardOutputTo::nothing},
      {"refusing", StandardOutputTo::refusal},
      {"a pipe without a reader", StandardOutputTo::pipe_without_reader},
  };
  for (const Case& c : cases) {
    for (const char* asking : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + asking);
      TempFolder folder;
      folder.write("dorinfo2.def", "old");
      const Finished finished = run_in_folder(
          folder.path(), source_path(kRateHi.path), {asking}, c.output);
      EXPECT_EQ(finished.status, 255);
      EXPECT_EQ(finished.printed, "");
      EXPECT_EQ(folder.read("dorinfo2.def"), "old");
      EXPECT_EQ(names_in(folder.path()),
                std::vector<std::string>{"dorinfo2.def"});
    }
  }
}

TEST_F(ProgramsTest, LaterRunReplacesTheWholeOutput) {
  folder_.write("dorinfo1.def", example_node_file());
  folder_.write("dorinfo2.def", std::string(5000, 'z'));
  EXPECT_EQ(run(kRateHi), 0);
  EXPECT_EQ(run(kRateLo), 0);
  EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(kRateLo));
}

// Each folder laid out afresh for a run that prints nothing and for one
// asked for the line after it, which must come on standard error alone
// and change nothing else.
TEST_F(ProgramsTest, FoldersThatCannotBeRewritten) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> lay_out;
    int status;
    // What dorinfo2.def holds afterwards; nullopt: there is none.
    std::optional<std::string> output;
    Reason reason;
  };
  const std::string node = example_node_file();
  const Case cases[] = {
      {"an empty input gives an empty output",
       [](const TempFolder& f) { f.write("dorinfo1.def", ""); }, 0, "",
       Reason::written},
      {"a missing input empties the old output",
       [](const TempFolder& f) {
         f.write("dorinfo2.def", "the last caller's copy");
       },
       255, "", Reason::no_input},
      {"an input that is a folder leaves the output alone",
       [](const TempFolder& f) {
         fs::create_directory(f / "dorinfo1.def");
         f.write("dorinfo2.def", "old");
       },
       255, "old", Reason::input_unopened},
      {"a read-only output is left alone",
       [&node](const TempFolder& f) {
         f.write("dorinfo1.def", node);
         f.write("dorinfo2.def", "locked");
         fs::permissions(f / "dorinfo2.def", fs::perms::owner_read);
       },
       255, "locked", Reason::output_read_only},
      {"an output that is a folder",
       [&node](const TempFolder& f) {
         f.write("dorinfo1.def", node);
         fs::create_directory(f / "dorinfo2.def");
       },
       255, std::nullopt, Reason::output_is_folder},
      {"an output that is a hard link to the input",
       [&node](const TempFolder& f) {
         f.write("dorinfo1.def", node);
         fs::create_hard_link(f / "dorinfo1.def", f / "dorinfo2.def");
       },
       255, node, Reason::output_is_input},
  };
  const auto spellings = verbose_spellings();
  std::size_t spelling = 0;
  for (const Case& c : cases) {
    for (const Program& program : kPrograms) {
      for (const bool verbose : {false, true}) {
        const std::vector<std::string> arguments =
            verbose ? spellings[spelling++ % spellings.size()]
                    : std::vector<std::string>{};
        std::string trace = std::string(c.what) + ", " + program.name;
        for (const std::string& argument : arguments) trace += " " + argument;
        SCOPED_TRACE(trace);
        TempFolder folder;
        c.lay_out(folder);
        const auto input_before = folder.read("dorinfo1.def");
        const Finished finished = run_in(folder.path(), program, arguments);
        EXPECT_EQ(finished.status, c.status);
        if (verbose) {
          EXPECT_TRUE(tells(finished.errors, program, c.reason, folder.path()));
        } else {
          EXPECT_EQ(finished.errors, "");
        }
        EXPECT_EQ(finished.printed, finished.errors);  // nothing on output
        EXPECT_EQ(folder.read("dorinfo1.def"), input_before);
        EXPECT_EQ(folder.read("dorinfo2.def"), c.output);
      }
    }
  }
}

// A standard error that takes nothing leaves the run as it is, its status
// and its output: the line is only a note.
TEST(VerboseTest, ALineThatCannotBeWrittenChangesNothing) {
  struct Case {
    const char* what;
    StandardOutputTo errors;
  };
  const Case cases[] = {
      {"closed", StandardOutputTo::nothing},
      {"refusing", StandardOutputTo::refusal},
      {"a pipe without a reader", StandardOutputTo::pipe_without_reader},
  };
  for (const Case& c : cases) {
    for (const bool input : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (input ? "" : ", no input"));
      TempFolder folder;
      if (input) folder.write("dorinfo1.def", example_node_file());
      folder.write("dorinfo2.def", "old");
      const Finished finished =
          run_in_folder(folder.path(), source_path(kRateHi.path), {"-v"},
                        StandardOutputTo::collected, c.errors);
      EXPECT_EQ(finished.status, input ? 0 : 255);
      EXPECT_EQ(finished.printed, "");
      EXPECT_EQ(folder.read("dorinfo2.def"),
                input ? example_output(kRateHi) : "");
    }
  }
}

// Standard error one of the door files, as 2>>dorinfo2.def makes it: the
// line is not written, and the run is as it would be without it.
TEST(VerboseTest, NoLineGoesIntoADoorFile) {
  struct Case {
    const char* what;
    StandardOutputTo errors;
    bool input;
    bool old_output;
  };
  const Case cases[] = {
      {"the output", StandardOutputTo::output_door_file, true, true},
      {"the output, made for it", StandardOutputTo::output_door_file, true,
       false},
      {"the output, no input", StandardOutputTo::output_door_file, false, true},
      {"the input", StandardOutputTo::input_door_file, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    if (c.input) folder.write("dorinfo1.def", example_node_file());
    if (c.old_output) folder.write("dorinfo2.def", "the last caller's copy");
    const Finished finished =
        run_in_folder(folder.path(), source_path(kRateHi.path), {"-v"},
                      StandardOutputTo::collected, c.errors);
    EXPECT_EQ(finished.status, c.input ? 0 : 255);
    EXPECT_EQ(finished.printed, "");
    EXPECT_EQ(folder.read("dorinfo2.def"),
              c.input ? example_output(kRateHi) : "");
    if (c.input) {
      EXPECT_EQ(folder.read("dorinfo1.def"), example_node_file());
    }
  }
}

#ifndef _WIN32  // devices behind a file name are a POSIX matter
// Makes a device node of /dev's null (1, 3) or full (1, 7) in the folder:
// the output must be the device itself, since a link to one is refused.
bool make_device(const fs::path& path, unsigned minor) {
  return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST_F(ProgramsTest, DeviceOutputs) {
  folder_.write("dorinfo1.def", example_node_file());
  if (!make_device(folder_ / "dorinfo2.def", 7)) {
    GTEST_SKIP() << "no device nodes can be made here";
  }
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(run(program), 255);  // the full device
  }
  // Its writes are refused as on a full disk.
  const Finished finished = run_in(folder_.path(), kRateLo, {"-v"});
  EXPECT_EQ(finished.status, 255);
  EXPECT_TRUE(
      tells(finished.errors, kRateLo, Reason::disk_full, folder_.path()));
  fs::remove(folder_ / "dorinfo2.def");
  ASSERT_TRUE(make_device(folder_ / "dorinfo2.def", 3));
  EXPECT_EQ(run(kRateHi), 0);  // not cut, and all written
  EXPECT_TRUE(fs::is_character_file(folder_ / "dorinfo2.def"));
}
#endif

TEST_F(ProgramsTest, UpperCaseNames) {
  folder_.write("DORINFO1.DEF", example_node_file());
  EXPECT_EQ(run(kRateHi), 0);
  EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(kRateHi));

  fs::rename(folder_ / "dorinfo2.def", folder_ / "DORINFO2.DEF");
  EXPECT_EQ(run(kRateLo), 0);
  EXPECT_EQ(folder_.read("DORINFO2.DEF"), example_output(kRateLo));
  EXPECT_EQ(entries_named(folder_.path(), "dorinfo2.def"), 1);
  EXPECT_EQ(folder_.read("DORINFO1.DEF"), example_node_file());
}

// True when the two files hold the same bytes; read in blocks, since they
// may be large.
bool same_bytes(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::string block_a(1 << 20, '\0');
  std::string block_b(1 << 20, '\0');
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (in_a.gcount() != in_b.gcount() || block_a != block_b) return false;
  }
  return true;
}

TEST_F(ProgramsTest, OneHugeLineInConstantMemory) {
  // The peak that a child reports includes what this process held when it
  // forked, so nothing large is held here at any run.
  folder_.write("dorinfo1.def", example_node_file());
  const long small_kib = run_in(folder_.path(), kRateLo).peak_kib;
  const fs::path input = folder_ / "dorinfo1.def";
  {
    std::ofstream huge(input, std::ios::binary);
    const std::string block(1 << 20, 'A');
    for (int i = 0; i < 100; ++i) huge << block;
    huge << "\r\n";
  }
  const auto size = fs::file_size(input);
  const auto changed = fs::last_write_time(input);
  const Finished finished = run_in(folder_.path(), kRateLo);
  EXPECT_EQ(finished.status, 0);
  EXPECT_EQ(finished.printed, "");
  EXPECT_EQ(fs::file_size(input), size);
  EXPECT_EQ(fs::last_write_time(input), changed);
  EXPECT_TRUE(same_bytes(input, folder_ / "dorinfo2.def"));
  // Generous: a program that held the line would need 100 MiB more.
  EXPECT_LT(finished.peak_kib, small_kib + 4096)
      << "small input: " << small_kib << " KiB";
  RecordProperty("peak_kib_small", static_cast<int>(small_kib));
  RecordProperty("peak_kib_100mib_line", static_cast<int>(finished.peak_kib));
}

}  // namespace
}  // namespace tests
