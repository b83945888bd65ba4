#include "tests/fuzz/fuzz_case.h"

#include <array>
#include <string_view>

#include "tests/support/fault_promise.h"

namespace tests {

using rewriter::DeliverableSettings;
using rewriter::kRateHi;
using rewriter::kRateLo;
using rewriter::kRateMid;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

// Reads the fuzzer's bytes front to back; zeros once they run out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  // Takes two bytes, so the result is 0 to 65535 and the remainders taken of it are never
  // negative.
  int number() { return next() | (next() << 8); }
  [[nodiscard]] bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Bytes 0xF0 and up stand for pieces that random bytes would seldom form,
// so that the fuzzer reaches rate keys, line ends and long lines often.
std::string door_file(Bytes& bytes) {
  static constexpr std::array<std::string_view, 10> kPieces{
      "300 BAUD", "1200 BAUD", "2400 BAUD", "9600 BAUD", "19200 BAUD",
      "\r\n",     ",N,8,1",    "\x1a",      "\r",        "\n"};
  std::string text;
  while (!bytes.empty()) {
    const std::uint8_t byte = bytes.next();
    // 0xF3 0xF6 0xF5 gives "9600 BAUD,N,8,1\r\n". 0xFA to 0xFD have no piece and stay literal
    // bytes.
    if (byte >= 0xF0 && byte - 0xF0 < static_cast<int>(kPieces.size())) {
      text += kPieces[byte - 0xF0];
    } else if (byte == 0xFE) {
      text.append(79, 'B');
    } else if (byte == 0xFF) {
      // The next byte sets the length, 1 to 1021; at the end of the data it reads as zero and adds
      // one 'A'.
      text.append(std::size_t{bytes.next()} * 4 + 1, 'A');
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

enum class Mode {
  none,
  refuse_once,
  refuse_from,
  disk_full,
  short_writes,
  interrupts,
  // Not a mode but the divisor that keeps the chosen byte in range.
  count
};

}  // namespace

std::string fuzz_case(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  static const DeliverableSettings* const kSettings[] = {&kRateHi, &kRateMid,
                                                         &kRateLo};
  const DeliverableSettings& settings = *kSettings[bytes.next() % 3];
  const auto mode =
      static_cast<Mode>(bytes.next() % static_cast<int>(Mode::count));
  const int parameter = bytes.number();
  const std::uint8_t layout = bytes.next();

  Scenario scenario;
  scenario.upper_case = (layout & 1) != 0;
  if ((layout & 2) != 0) scenario.stale_output = std::string(layout, 's');
  // Now and then the output is the input under another name.
  if ((layout & 0x1C) == 0x1C) {
    // Two bits pick among four entries: layout 0x5C gives index 2, reverse.
    constexpr OutputLink kLinks[] = {OutputLink::hard, OutputLink::symbolic,
                                     OutputLink::reverse, OutputLink::hard};
    scenario.link = kLinks[(layout >> 5) & 3];
  }
  scenario.input = door_file(bytes);
  const std::string expected =
      model_output(scenario.input, settings.forced_rate_line);

  MemoryFileServices files;
  scenario.lay_out(files);
  // Call numbers start at 1, so 0 means no refused call and costly() answers false.
  int costly_call = 0;
  switch (mode) {
    case Mode::none:
    case Mode::count:
      break;
    case Mode::refuse_once:
    case Mode::refuse_from:
      costly_call = parameter % 200 + 1;
      files.faults = [costly_call, mode](const CallSite& site) {
        const bool fails =
            site.nth == costly_call ||
            (mode == Mode::refuse_from && site.nth > costly_call);
        return FaultAction{fails ? Fault::refuse : Fault::none};
      };
      break;
    case Mode::disk_full:
      // Room beyond the input runs from 0 to one byte more than the output needs: for 100 bytes, 0
      // to 101.
      files.capacity =
          scenario.input.size() +
          static_cast<std::size_t>(parameter) % (expected.size() + 2);
      break;
    case Mode::short_writes:
      files.faults = [parameter](const CallSite& site) {
        return FaultAction{
            site.call == Call::write ? Fault::partial : Fault::none,
            static_cast<std::size_t>(parameter % 600 + 1)};
      };
      break;
    case Mode::interrupts:
      // At least 2, so that no two calls in a row are interrupted and a repeated one can get
      // through.
      files.faults = [every = parameter % 5 + 2](const CallSite& site) {
        const bool io = site.call == Call::read || site.call == Call::write;
        return FaultAction{io && site.nth % every == 0 ? Fault::interrupt
                                                       : Fault::none};
      };
      break;
  }

  const RunOutcome outcome = rewrite_run(files, settings);
  bool costly_fault = mode == Mode::refuse_from
                          ? costly_from(files, costly_call)
                          : costly(files, costly_call);
  if (files.capacity) {
    // Capacity is never below the input's size, so the subtraction cannot wrap.
    costly_fault = *files.capacity - scenario.input.size() < expected.size();
  }
  return broken_promise(scenario, settings, files, outcome, costly_fault);
}

}  // namespace tests
