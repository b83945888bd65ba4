#include "rewriter/command_line.h"

#include <algorithm>
#include <array>

#include "ratelock/version.h"
#include "rewriter/door_names.h"

namespace rewriter {
namespace {

// The room after a DOS command tail's length byte, to the end of the
// program segment prefix. A shell that passes a longer line gives 127 and
// no CR.
constexpr std::size_t kLongestTail = 127;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The answers' texts are forms, in which each name below stands for a
// part. The parts are the program's name and version, its rate line without
// the LF, ", /?" and ", /V" on DOS and Windows (blanks elsewhere), and the
// door files' names. The compiler codes each name as one byte, its index,
// so that naming a door file costs a DOS program one byte.
constexpr std::array<std::string_view, 7> kPartNames = {
    "{program}", "{version}", "{rate}", "{/?}", "{/V}", "{input}", "{output}"};
constexpr std::size_t kParts = kPartNames.size();
using Parts = std::array<std::string_view, kParts>;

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

// Codes `text`, into `coded` where given. Returns the coded length, or 0
// when a brace begins no name or a byte of the text would pass for a part.
constexpr std::size_t code(std::string_view text, char* coded = nullptr) {
  std::size_t size = 0;
  for (std::size_t at = 0; at < text.size(); ++size) {
    std::size_t part = 0;
    while (part < kParts && !text.substr(at).starts_with(kPartNames[part])) {
      ++part;
    }
    const bool named = part < kParts;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < kParts || (byte == '{' && !named)) return 0;
    if (coded != nullptr)
      coded[size] = named ? static_cast<char>(part) : text[at];
    at += named ? kPartNames[part].size() : 1;
  }
  return size;
}

// A string literal as a template argument; not explicit, so that
// "..."_form converts it.
template <std::size_t size>
struct Spelt {
  constexpr Spelt(const char (&text)[size]) { std::copy_n(text, size, chars); }
  char chars[size]{};
};

template <Spelt spelt>
constexpr auto kCoded = [] {
  constexpr std::string_view text(spelt.chars, sizeof spelt.chars - 1);
  static_assert(code(text) != 0, "each brace names a part");
  std::array<char, code(text)> coded{};
  code(text, coded.data());
  return coded;
}();

// "...{output}..."_form: the form, coded.
template <Spelt spelt>
constexpr std::string_view operator""_form() {
  return {kCoded<spelt>.data(), kCoded<spelt>.size()};
}

// The answer, put together before it is written so that it goes out in one
// write. No heap: a fixed buffer with room to spare. An answer that would
// not fit is no answer at all rather than a cut one.
class Answer {
 public:
  Answer(const DeliverableSettings& settings, Console console)
      : parts_(parts_of(settings, console)), dos_(console == Console::dos) {}

  // Adds a form, each part in its place.
  void add(std::string_view form) {
    for (const char c : form) {
      const auto part = static_cast<unsigned char>(c);
      if (part < kParts) {
        add_text(parts_[part]);
      } else {
        put(c);
      }
    }
  }

  // Adds text as it stands: the host's words, or a part.
  void add_text(std::string_view text) {
    for (const char c : text) put(c);
  }

  // Writes the answer, in one piece where the host takes it so, resuming
  // short and interrupted writes. False when not all of it was written: at
  // a refusal, or a write that took none (again, it would be forever) or
  // more than it was given.
  bool write_to(TextOutput& out) const {
    if (!whole_) return false;
    const char* bytes = bytes_;
    for (std::size_t left = size_; left != 0;) {
      const IoResult put = out.write(bytes, left);
      if (put.status == IoStatus::interrupted) continue;
      if (!took_some(put, left)) return false;
      bytes += put.count;
      left -= put.count;
    }
    return true;
  }

 private:
  void put(char c) {
    if (c == '\n' && dos_) put('\r');
    if (size_ == sizeof bytes_) {
      whole_ = false;
      return;
    }
    bytes_[size_++] = c;
  }

  Parts parts_;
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

// Takes what one more argument asks for into `asked`. True once that is
// the help or the version, which are answered instead of a run wherever the
// line after a run was asked for: the first of them asked for decides.
bool decided(Asked& asked, std::string_view argument, Console console) {
  const Asked by = asked_by(argument, console);
  if (by != Asked::run) asked = by;
  return asked == Asked::help || asked == Asked::version;
}

constexpr std::string_view kVersionForm = "{program} {version}\n"_form;
constexpr std::string_view kHelpForm =
    "{program} {version}: locks the rate line of a BBS door information "
    "file.\n"
    "\n"
    "Reads {input} in the current folder and writes a copy, {output},\n"
    "in which every rate line (one that begins with 300, 1200, 2400, 9600 "
    "or\n"
    "19200 BAUD) becomes {rate}. Every other line is copied as it\n"
    "is, and {input} is never changed.\n"
    "\n"
    "  --help, -h{/?}     print this help\n"
    "  --version          print the version\n"
    "  --verbose, -v{/V}  run, then say on standard error how the run ended\n"
    "Any other argument is ignored.\n"
    "\n"
    "Exit status: 0 when {output} holds the whole rewritten file, 255 when\n"
    "it does not (then do not start the door).\n"_form;

// The reasons' texts, one line each in the order of Reason. They are one
// string, as a table of them would cost a DOS program more than the search.
#define RATELOCK_REASON_TEXT(name, text) text "\n"
constexpr std::string_view kReasonTexts =
    RATELOCK_REASONS(RATELOCK_REASON_TEXT) ""_form;
#undef RATELOCK_REASON_TEXT

static_assert(kLockWaitSeconds == 10, "the texts name the wait");

// The text of `reason`, without its LF.
std::string_view reason_text(Reason reason) {
  const char* text = kReasonTexts.data();
  for (auto skip = static_cast<int>(reason); skip > 0; --skip) {
    while (*text++ != '\n') {
    }
  }
  std::size_t size = 0;
  while (text[size] != '\n') ++size;
  return {text, size};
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
    if (decided(asked, arguments[i], console)) return asked;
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
      if (decided(asked, {text + start, at - start}, Console::dos)) {
        return asked;
      }
      start = at + 1;
    }
    if (end) return asked;
  }
}

int answer(Asked asked, const DeliverableSettings& settings, Console console,
           TextOutput& out) {
  Answer text(settings, console);
  text.add(asked == Asked::version ? kVersionForm : kHelpForm);
  return text.write_to(out) ? kStatusComplete : kStatusFailed;
}

void tell(Reason reason, std::string_view folder, std::string_view cause,
          const DeliverableSettings& settings, Console console,
          TextOutput& out) {
  Answer line(settings, console);
  line.add("{program}: "_form);
  if (folder.size() > kLongestFolder) {
    line.add_text("...");
    folder = {folder.data() + folder.size() - kLongestFolder, kLongestFolder};
  }
  line.add_text(folder);
  if (!folder.empty()) line.add_text(": ");
  if (reason != Reason::written) line.add_text("not written: ");
  line.add(reason_text(reason));
  if (!cause.empty()) {
    line.add_text(": ");
    const std::size_t size =
        cause.size() < kLongestCause ? cause.size() : kLongestCause;
    line.add_text({cause.data(), size});
  }
  line.add_text("\n");
  line.write_to(out);
}

}  // namespace rewriter
