#include "rewriter/command_line.h"

#include <array>

#include "ratelock/version.h"
#include "rewriter/rewrite_run.h"

namespace rewriter {
namespace {

using std::string_view_literals::operator""sv;

// The room after a DOS command tail's length byte, to the end of the
// program segment prefix. A shell that passes a longer line gives 127 and
// no CR.
constexpr std::size_t kLongestTail = 127;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The answer, put together before it is written so that it goes out in one
// write. No heap: a fixed buffer with room to spare, and an answer that
// would not fit is no answer at all rather than a cut one.
class Answer {
 public:
  explicit Answer(Console console) : dos_(console == Console::dos) {}

  void add(std::string_view text) {
    for (const char c : text) {
      if (c == '\n' && dos_) put('\r');
      put(c);
    }
  }

  [[nodiscard]] bool whole() const { return whole_; }
  [[nodiscard]] const char* bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  void put(char c) {
    if (size_ == sizeof bytes_) {
      whole_ = false;
      return;
    }
    bytes_[size_++] = c;
  }

  bool dos_;
  bool whole_ = true;
  std::size_t size_ = 0;
  char bytes_[1024];
};

// Each spelling that asks for something; only DOS and Windows people
// write a switch with a slash.
struct Spelling {
  std::string_view text;
  Asked asked;
  bool dos_only;
};
constexpr Spelling kSpellings[] = {
    {"--help", Asked::help, false},
    {"-h", Asked::help, false},
    {"/?", Asked::help, true},
    {"--version", Asked::version, false},
    {"--verbose", Asked::verbose, false},
    {"-v", Asked::verbose, false},
    {"/V", Asked::verbose, true},
    {"/v", Asked::verbose, true},
};

// The help and the version are answered instead of a run, wherever the
// line after a run was asked for; the first of them asked for decides.
bool decides(Asked asked) {
  return asked == Asked::help || asked == Asked::version;
}

// The answers, with a byte below 5 standing for each part that varies: 0
// the program's name, 1 the version, 2 its rate line, 3 and 4 what the
// host adds to the help switches and the verbose ones.
constexpr std::string_view kVersionForm = "\0 \1\n"sv;
constexpr std::string_view kHelpForm =
    "\0 \1: locks the rate line of a BBS door information file.\n"
    "\n"
    "Reads dorinfo1.def in the current folder and writes a copy, "
    "dorinfo2.def,\n"
    "in which every rate line (one that begins with 300, 1200, 2400, 9600 "
    "or\n"
    "19200 BAUD) becomes \2. Every other line is copied as it\n"
    "is, and dorinfo1.def is never changed.\n"
    "\n"
    "  --help, -h\3     print this help\n"
    "  --version          print the version\n"
    "  --verbose, -v\4  run, then say on standard error how the run ended\n"
    "Any other argument is ignored.\n"
    "\n"
    "Exit status: 0 when dorinfo2.def holds the whole rewritten file, 255 "
    "when\n"
    "it does not (then do not start the door).\n"sv;

// What the line after a run says of each reason, in the order of Reason.
// Short enough that the line fits an 80-column screen after the program's
// name and "not written".
constexpr std::string_view kReasonTexts[] = {
    "dorinfo2.def written",
    "the current folder could not be listed",
    "dorinfo1.def is missing",
    "dorinfo1.def cannot be read: not a file, or no access",
    "dorinfo1.def could not be read to its end",
    "dorinfo2.def cannot be created or opened for writing",
    "dorinfo2.def is held by another run",
    "dorinfo2.def cannot be locked",
    "dorinfo2.def is a link, or has another name",
    "dorinfo2.def may be dorinfo1.def under another name",
    "dorinfo2.def could not be emptied",
    "the disk is full",
    "dorinfo2.def could not be written",
    "dorinfo2.def was changed by another program",
    "dorinfo2.def could not be closed",
};
static_assert(std::size(kReasonTexts) == kReasons, "a text for each reason");

}  // namespace

Asked asked_by(std::string_view argument, Console console) {
  for (const Spelling& spelling : kSpellings) {
    if (argument == spelling.text &&
        (console == Console::dos || !spelling.dos_only)) {
      return spelling.asked;
    }
  }
  return Asked::run;
}

Asked asked_by_arguments(int count, const char* const* arguments,
                         Console console) {
  Asked asked = Asked::run;
  for (int i = 1; i < count; ++i) {
    const Asked by = asked_by(arguments[i], console);
    if (by != Asked::run) asked = by;
    if (decides(asked)) return asked;
  }
  return asked;
}

Asked asked_by_command_tail(const unsigned char* tail) {
  // Trust the length byte only as far as the tail's room, and stop at its
  // CR whatever the length says.
  const std::size_t length = tail[0] < kLongestTail ? tail[0] : kLongestTail;
  const auto* text = reinterpret_cast<const char*>(tail + 1);
  std::size_t start = 0;
  Asked asked = Asked::run;
  for (std::size_t at = 0;; ++at) {
    const bool end = at == length || text[at] == '\r';
    if (end || is_blank(text[at])) {
      const Asked by = asked_by({text + start, at - start}, Console::dos);
      if (by != Asked::run) asked = by;
      if (decides(asked)) return asked;
      start = at + 1;
    }
    if (end) return asked;
  }
}

int answer(Asked asked, const DeliverableSettings& settings, Console console,
           TextOutput& out) {
  std::string_view rate = settings.forced_rate_line;
  rate.remove_suffix(1);  // its LF
  const bool dos = console == Console::dos;
  const std::array<std::string_view, 5> parts = {settings.name, kVersion, rate,
                                                 dos ? ", /?" : "    ",
                                                 dos ? ", /V" : "    "};
  Answer text(console);
  for (const char c : asked == Asked::version ? kVersionForm : kHelpForm) {
    const auto part = static_cast<unsigned char>(c);
    if (part < parts.size()) {
      text.add(parts[part]);
    } else {
      text.add({&c, 1});
    }
  }
  const bool written = text.whole() && out.write(text.bytes(), text.size());
  return written ? kStatusComplete : kStatusFailed;
}

void tell(Reason reason, const DeliverableSettings& settings, Console console,
          TextOutput& out) {
  Answer line(console);
  line.add(settings.name);
  line.add(reason == Reason::written ? ": " : ": not written: ");
  line.add(kReasonTexts[static_cast<std::size_t>(reason)]);
  line.add("\n");
  if (line.whole()) out.write(line.bytes(), line.size());
}

}  // namespace rewriter
