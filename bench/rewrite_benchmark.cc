// Throughput of the rewriter itself: reading lines in DOS text form,
// deciding them and writing them, over an input held in memory, so that
// the cost of the rules and the translation shows without system calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"

namespace bench {

using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::FileServices;
using rewriter::FileState;
using rewriter::Handle;
using rewriter::HostError;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kRateHi;
using rewriter::LockState;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::rewrite_run;

namespace {

// Reads one string and throws the output away.
class BufferFileServices final : public FileServices {
 public:
  explicit BufferFileServices(const std::string& input) : input_(input) {}

  bool exists(const char*) override { return true; }
  Opened create(const char*, const FileFacts*) override { return {2, file(0)}; }
  Opened open_read(const char*) override {
    position_ = 0;
    return {1, file(input_.size())};
  }
  Opened open_write(const char*) override { return {2, file(0)}; }
  IoResult read(Handle, char* buffer, std::size_t size) override {
    const std::size_t count = std::min(size, input_.size() - position_);
    std::copy_n(input_.data() + position_, count, buffer);
    position_ += count;
    return {count, IoStatus::ok};
  }
  IoResult write(Handle, const char* bytes, std::size_t size) override {
    benchmark::DoNotOptimize(bytes);
    written_ += size;
    return {size, IoStatus::ok};
  }
  bool truncate(Handle, const char*) override {
    written_ = 0;
    return true;
  }
  bool look(const char*, Handle, FileFacts& found) override {
    found = file(written_);
    return true;
  }
  void wait_out_renames(const char*) override {}
  bool names_can_move() override { return false; }
  std::optional<FileState> state(Handle) override {
    return FileState{input_.size(), 0};
  }
  LockState try_lock(Handle) override { return LockState::held; }
  void pause() override {}
  bool close(Handle) override { return true; }
  bool list_names(NameSink&) override { return true; }
  bool reads_input(std::uint32_t) override { return true; }
  HostError last_error() override { return {}; }

 private:
  // A file on a disk of the given length, which tells no identity.
  static FileFacts file(std::uint64_t length) {
    FileFacts facts;
    facts.kind = FileKind::regular;
    facts.links = 1;
    facts.state.length = length;
    return facts;
  }

  const std::string& input_;
  std::size_t position_ = 0;
  std::uint64_t written_ = 0;
};

std::string door_lines(std::size_t size) {
  const std::string node =
      "THE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n"
      "JOHN\r\nDOE\r\nSPRINGFIELD, IL\r\n1\r\n100\r\n546\r\n-1\r\n";
  std::string input;
  while (input.size() < size) input += node;
  return input;
}

// The whole run, as a program makes it, over the input in memory.
void rewrite_all(benchmark::State& state, const std::string& input) {
  BufferFileServices files(input);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rewrite_run(files, kRateHi).status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_NodeFile(benchmark::State& state) { rewrite_all(state, door_lines(1)); }
void BM_DoorLines(benchmark::State& state) {
  rewrite_all(state, door_lines(1 << 20));
}
void BM_FortyByteLines(benchmark::State& state) {
  std::string input;
  while (input.size() < (1 << 20)) {
    input += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789AB\r\n";
  }
  rewrite_all(state, input);
}
void BM_OneLongLine(benchmark::State& state) {
  rewrite_all(state, std::string(1 << 20, 'A') + "\r\n");
}

BENCHMARK(BM_NodeFile);
BENCHMARK(BM_DoorLines);
BENCHMARK(BM_FortyByteLines);
BENCHMARK(BM_OneLongLine);

}  // namespace
}  // namespace bench

BENCHMARK_MAIN();
