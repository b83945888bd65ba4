// The common case's edges, every one of them, held against the model.
// Each kind of line of edge_lines(), with each line end, starts at every
// offset from 90 bytes before to 3 bytes after each of the first two block
// edges. Each byte that stops a line's scan (Ctrl-Z, zero, CR, LF), and a
// high byte, stands at every position of a door file's first 1,600 bytes.
// Each kind of line ends the file, with no line end, at each of those
// edges. The fuzzer finds such cases at random; here every one runs in the
// ordinary test run.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "rewriter/rewrite_run.h"
#include "tests/core/runs.h"
#include "tests/support/door_model.h"
#include "tests/support/memory_file_services.h"
#include "tests/support/programs.h"
#include "tests/support/sweep_inputs.h"

namespace tests {

using rewriter::kStatusComplete;
using rewriter::Reason;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kLongestLine = 100;
constexpr int kMostBefore = 90;
constexpr int kMostAfter = 3;
constexpr std::size_t kSweptBytes = 1600;

// What is wrong with a run of `program` over `input`, if anything, where
// the model gives `expected`.
std::string run_problem(const std::string& input, const std::string& expected,
                        const TestedProgram& program) {
  MemoryFileServices files;
  files.files["dorinfo1.def"].bytes = input;
  const RunOutcome outcome = rewrite_run(files, program.settings);
  if (outcome.status != kStatusComplete) {
    return "status " + std::to_string(outcome.status);
  }
  if (outcome.reason != Reason::written) return "a reason other than written";
  const auto output = files.files.find("dorinfo2.def");
  if (output == files.files.end()) return "no output";
  const std::string& got = output->second.bytes;
  if (got != expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) {
      ++at;
    }
    return "the output differs from the model's from byte " +
           std::to_string(at) + " (" + std::to_string(got.size()) +
           " bytes, not " + std::to_string(expected.size()) + ")";
  }
  return write_out_problem(expected, files.writes);
}

// A piece of a door file, with what the model makes of it for each
// program. A door file's output is its lines' outputs one after the other.
// So a file of pieces, each ending in a line end, has its pieces' outputs
// one after the other too. The model need see each piece only once,
// however many files it stands in.
struct Piece {
  std::string input;
  std::string outputs[std::size(kPrograms)];
};

Piece piece(std::string input) {
  Piece made{std::move(input), {}};
  for (std::size_t p = 0; p < std::size(kPrograms); ++p) {
    made.outputs[p] =
        model_output(made.input, kPrograms[p].settings.forced_rate_line);
  }
  return made;
}

// Runs the cases one by one, the programs taking turns, and reports the
// first few that fail and how many ran.
class Sweep {
 public:
  ~Sweep() {
    EXPECT_EQ(failures_, 0) << "of " << runs_ << " runs";
    ::testing::Test::RecordProperty("runs", std::to_string(runs_));
  }

  // A file of pieces, each except the last ending in a line end.
  template <typename What>
  void run(std::initializer_list<const Piece*> pieces, const What& what) {
    const std::size_t p = runs_ % std::size(kPrograms);
    input_.clear();
    expected_.clear();
    for (const Piece* each : pieces) {
      input_ += each->input;
      expected_ += each->outputs[p];
    }
    check(p, what);
  }

  // A file the model sees whole.
  template <typename What>
  void run(const std::string& input, const What& what) {
    const std::size_t p = runs_ % std::size(kPrograms);
    input_ = input;
    expected_ = model_output(input, kPrograms[p].settings.forced_rate_line);
    check(p, what);
  }

 private:
  template <typename What>
  void check(std::size_t p, const What& what) {
    ++runs_;
    const std::string problem = run_problem(input_, expected_, kPrograms[p]);
    if (problem.empty()) return;
    if (++failures_ <= 10) {
      ADD_FAILURE() << kPrograms[p].name << ", " << what() << ": " << problem;
    }
  }

  std::string input_;
  std::string expected_;
  std::size_t runs_ = 0;
  int failures_ = 0;
};

class BlockEdgeSweepTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(BlockEdgeSweepTest, EveryLineAtTheFirstTwoBlockEdges) {
  // The line under test stands at one offset from both edges, each time
  // followed by a rate line. When the line is left without a line end,
  // the rate line becomes part of it. The file ends without a line end.
  const std::string_view end = GetParam();
  std::vector<Piece> fillers;
  for (std::size_t size = 0; size <= 2 * kBlock + kMostAfter; ++size) {
    fillers.push_back(piece(filler_lines(size)));
  }
  struct Placed {
    std::string what;
    Piece first;  // before the second edge's filler
    Piece last;
  };
  std::vector<Placed> placed;
  for (const EdgeLine& line : edge_lines(kLongestLine)) {
    const std::string text = line.text + std::string(end);
    placed.push_back({line.what, piece(text + "9600 BAUD\r\n"),
                      piece(text + "300 BAUD\r\nEND")});
  }
  Sweep sweep;
  for (int offset = -kMostBefore; offset <= kMostAfter; ++offset) {
    const auto at = [offset](std::size_t edge) {
      return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(edge) +
                                      offset);
    };
    const Piece& before = fillers[at(kBlock)];
    for (const Placed& line : placed) {
      const std::size_t so_far = before.input.size() + line.first.input.size();
      sweep.run(
          {&before, &line.first, &fillers[at(2 * kBlock) - so_far], &line.last},
          [&] {
            return line.what + ", " + std::to_string(offset) +
                   " bytes from each edge";
          });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, BlockEdgeSweepTest, ::testing::ValuesIn(kLineEnds),
    [](const ::testing::TestParamInfo<std::string_view>& end) {
      std::string name;
      for (const char byte : end.param) name += byte == '\r' ? "Cr" : "Lf";
      return name;
    });

TEST(LastLineSweepTest, EveryLineEndingTheFileWithNoLineEnd) {
  // A door file's last line may have no line end. A key then stands at the
  // very end of the input, its piece no longer than the key. Each line is
  // tried as the first of the file. It is also tried last, after lines
  // that bring its start from 90 bytes before to 3 bytes after each of the
  // first two edges.
  std::vector<Piece> fillers;
  for (std::size_t size = 0; size <= 2 * kBlock + kMostAfter; ++size) {
    fillers.push_back(piece(filler_lines(size)));
  }
  const Piece nothing = piece("");
  Sweep sweep;
  for (const EdgeLine& line : edge_lines(kLongestLine)) {
    const Piece last = piece(line.text);
    sweep.run({&nothing, &last}, [&] { return line.what + ", alone"; });
    for (const std::size_t edge : {kBlock, 2 * kBlock}) {
      for (int offset = -kMostBefore; offset <= kMostAfter; ++offset) {
        const auto at = static_cast<std::size_t>(
            static_cast<std::ptrdiff_t>(edge) + offset);
        sweep.run({&fillers[at], &last}, [&] {
          return line.what + ", " + std::to_string(offset) +
                 " bytes from edge " + std::to_string(edge);
        });
      }
    }
  }
}

TEST(StopByteSweepTest, EveryStopByteAtEveryPosition) {
  std::string base = many_blocks();
  ASSERT_GE(base.size(), kSweptBytes);
  Sweep sweep;
  for (std::size_t at = 0; at < kSweptBytes; ++at) {
    // A high byte of its own at each position, so that all of them come.
    const char high = static_cast<char>(0x80 | (at * 37 % 128));
    for (const char byte : {'\x1a', '\0', '\r', '\n', high}) {
      std::string input = base;
      input[at] = byte;
      sweep.run(input, [&] {
        return "byte " + std::to_string(static_cast<unsigned char>(byte)) +
               " at " + std::to_string(at);
      });
    }
  }
}

}  // namespace
}  // namespace tests
