// The three built programs, run as a BBS runs them: in a node folder of
// real files, with real faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ascii_case.h"
#include "tests/program_runner.h"
#include "tests/source_paths.h"
#include "tests/temp_folder.h"

namespace rewriter {
namespace {

namespace fs = std::filesystem;

struct Program {
  const char* name;
  const char* path;
  const char* forced;  // the rate line as it stands in the output
};

const Program kRateHi{"RATEHI", RATEHI_PATH, "38400 BAUD,N,8,1\r\n"};
const Program kRateMid{"RATEMID", RATEMID_PATH, "19200 BAUD,N,8,1\r\n"};
const Program kRateLo{"RATELO", RATELO_PATH, "9600 BAUD,N,8,1\r\n"};
const Program kPrograms[] = {kRateHi, kRateMid, kRateLo};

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

std::string example_node_file() {
  std::ifstream in(source_path(EXAMPLES_DIR) / "node1" / "dorinfo1.def",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The example file with its rate line, line 5, replaced.
std::string example_output(const Program& program) {
  std::string out = example_node_file();
  const std::string rate = "2400 BAUD,N,8,1\r\n";
  const std::size_t at = out.find(rate);
  return out.replace(at, rate.size(), program.forced);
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
  EXPECT_EQ(run(kRateMid, {"-h", "--help", "/?", "dorinfo3.def", ""}), 0);
  EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(kRateMid));
}

TEST_F(ProgramsTest, LaterRunReplacesTheWholeOutput) {
  folder_.write("dorinfo1.def", example_node_file());
  folder_.write("dorinfo2.def", std::string(5000, 'z'));
  EXPECT_EQ(run(kRateHi), 0);
  EXPECT_EQ(run(kRateLo), 0);
  EXPECT_EQ(folder_.read("dorinfo2.def"), example_output(kRateLo));
}

TEST_F(ProgramsTest, EmptyInput) {
  folder_.write("dorinfo1.def", "");
  EXPECT_EQ(run(kRateHi), 0);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "");
}

TEST_F(ProgramsTest, MissingInputEmptiesTheOutputAndFails) {
  folder_.write("dorinfo2.def", "the last caller's copy");
  EXPECT_EQ(run(kRateHi), 255);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "");
}

TEST_F(ProgramsTest, InputThatIsAFolder) {
  fs::create_directory(folder_ / "dorinfo1.def");
  EXPECT_EQ(run(kRateLo), 255);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "");
}

TEST_F(ProgramsTest, ReadOnlyOutputIsLeftAlone) {
  folder_.write("dorinfo1.def", example_node_file());
  folder_.write("dorinfo2.def", "locked");
  fs::permissions(folder_ / "dorinfo2.def", fs::perms::owner_read);
  EXPECT_EQ(run(kRateHi), 255);
  EXPECT_EQ(folder_.read("dorinfo2.def"), "locked");
}

TEST_F(ProgramsTest, OutputThatIsAFolder) {
  folder_.write("dorinfo1.def", example_node_file());
  fs::create_directory(folder_ / "dorinfo2.def");
  EXPECT_EQ(run(kRateHi), 255);
}

#ifndef _WIN32  // devices behind a file name are a POSIX matter
TEST_F(ProgramsTest, FullDisk) {
  folder_.write("dorinfo1.def", example_node_file());
  fs::create_symlink("/dev/full", folder_ / "dorinfo2.def");
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    EXPECT_EQ(run(program), 255);
  }
}

TEST_F(ProgramsTest, DeviceOutputIsNotCut) {
  folder_.write("dorinfo1.def", example_node_file());
  fs::create_symlink("/dev/null", folder_ / "dorinfo2.def");
  EXPECT_EQ(run(kRateHi), 0);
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
}  // namespace rewriter
