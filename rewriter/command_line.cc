#include "rewriter/command_line.h"

#include <array>

#include "ratelock/version.h"
#include "rewriter/door_names.h"
#include "rewriter/file_services.h"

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
// Its text comes from a form, in which a byte below the number of parts
// stands for that part; a part may hold such bytes too.
class Answer {
 public:
  explicit Answer(Console console) : dos_(console == Console::dos) {}

  void add(std::string_view form, const std::string_view* parts,
           std::size_t count) {
    for (const char c : form) {
      const auto part = static_cast<unsigned char>(c);
      if (part < count) {
        add(parts[part], parts, count);
        continue;
      }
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

// The forms of the answers, with a byte below 7 standing for each part
// that varies: 0 the program's name, 1 the version, 2 its rate line, 3 and
// 4 what the host adds to the help switches and the verbose ones, 5 and 6
// the door files' names.
constexpr std::string_view kVersionForm = "\0 \1\n"sv;
constexpr std::string_view kHelpForm =
    "\0 \1: locks the rate line of a BBS door information file.\n"
    "\n"
    "Reads \5 in the current folder and writes a copy, \6,\n"
    "in which every rate line (one that begins with 300, 1200, 2400, 9600 "
    "or\n"
    "19200 BAUD) becomes \2. Every other line is copied as it\n"
    "is, and \5 is never changed.\n"
    "\n"
    "  --help, -h\3     print this help\n"
    "  --version          print the version\n"
    "  --verbose, -v\4  run, then say on standard error how the run ended\n"
    "Any other argument is ignored.\n"
    "\n"
    "Exit status: 0 when \6 holds the whole rewritten file, 255 when\n"
    "it does not (then do not start the door).\n"sv;
// What the line after a run says of each reason, one line each in the
// order of Reason, in one string: a table of them would cost a DOS program
// more than the search. Short enough that the line fits an 80-column
// screen after the program's name and "not written".
constexpr std::string_view kReasonTexts =
    "\6 written\n"
    "the current folder could not be listed\n"
    "\5 is missing\n"
    "\5 cannot be read: not a file, or no access\n"
    "\5 could not be read to its end\n"
    "\5 changed while it was read\n"
    "\6 cannot be created or opened for writing\n"
    "\6 is held by another program or run\n"
    "\6 cannot be locked\n"
    "\6 is a link, or has another name\n"
    "\6 may be \5 under another name\n"
    "\6 could not be emptied\n"
    "the disk is full\n"
    "\6 could not be written\n"
    "\6 was changed by another program\n"
    "\6 could not be closed\n"
    "no file handle was left for the run\n"
    "\5 is a pseudo-file, not a file on a disk\n"
    "\6 is read-only\n"
    "\6 is a folder\n"
    "\6 may not be written by this user\n"
    "\6 cannot be made in the folder: no access\n"
    "\6 did not keep what was written\n"
    "\6 may be read by more users than \5\n"
    "\6 took nothing for 10 seconds\n"sv;

static_assert(kLockWaitSeconds == 10, "the texts name the wait");

constexpr bool one_text_each() {
  int lines = 0;
  for (const char c : kReasonTexts) lines += c == '\n' ? 1 : 0;
  return lines == kReasons;
}
static_assert(one_text_each(), "a text for each reason");

// The text of reason, with its LF.
std::string_view reason_text(Reason reason) {
  const char* text = kReasonTexts.data();
  for (auto skip = static_cast<int>(reason); skip > 0; --skip) {
    while (*text++ != '\n') {
    }
  }
  std::size_t size = 0;
  while (text[size++] != '\n') {
  }
  return {text, size};
}

// The parts of settings and of the host, in the order the forms number
// them.
using Parts = std::array<std::string_view, 7>;
Parts parts_of(const DeliverableSettings& settings, Console console) {
  std::string_view rate = settings.forced_rate_line;
  rate.remove_suffix(1);  // its LF
  const bool dos = console == Console::dos;
  return {settings.name,
          kVersion,
          rate,
          dos ? ", /?" : "    ",
          dos ? ", /V" : "    ",
          kInputDoorFile,
          kOutputDoorFile};
}

// Writes answer in one piece; false when not all of it was written.
bool write_whole(const Answer& answer, TextOutput& out) {
  return answer.whole() && out.write(answer.bytes(), answer.size());
}

// The most of a folder's name that the line keeps: the line must fit its
// buffer, and a node's folder is told by the last part of its name.
constexpr std::size_t kLongestFolder = 600;
constexpr std::size_t kLongestCause = 200;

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
  const std::string_view form =
      asked == Asked::version ? kVersionForm : kHelpForm;
  const Parts parts = parts_of(settings, console);
  Answer text(console);
  text.add(form, parts.data(), parts.size());
  return write_whole(text, out) ? kStatusComplete : kStatusFailed;
}

void tell(Reason reason, std::string_view folder, std::string_view cause,
          const DeliverableSettings& settings, Console console,
          TextOutput& out) {
  const Parts parts = parts_of(settings, console);
  Answer line(console);
  const auto add = [&](std::string_view text) {
    line.add(text, parts.data(), parts.size());
  };
  add("\0: "sv);
  if (folder.size() > kLongestFolder) {
    add("..."sv);
    folder = {folder.data() + folder.size() - kLongestFolder, kLongestFolder};
  }
  // A host's words are its own: no byte of them stands for a part.
  line.add(folder, nullptr, 0);
  if (!folder.empty()) add(": "sv);
  if (reason != Reason::written) add("not written: "sv);
  const std::string_view text = reason_text(reason);
  add({text.data(), text.size() - 1});  // without its LF
  if (!cause.empty()) {
    add(": "sv);
    const std::size_t size =
        cause.size() < kLongestCause ? cause.size() : kLongestCause;
    line.add({cause.data(), size}, nullptr, 0);
  }
  add("\n"sv);
  write_whole(line, out);
}

}  // namespace rewriter
