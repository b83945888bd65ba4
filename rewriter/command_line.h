// What a command line can ask of a program besides its run: its help or
// version, for a person at the keyboard, or a line after the run that says
// why it ended so, for a sysop whose node never starts its door. Other
// arguments are ignored: BBS batch files pass node numbers and the like.
// Each host gives its arguments in its own form, and its standard streams.
#ifndef REWRITER_COMMAND_LINE_H_
#define REWRITER_COMMAND_LINE_H_

#include <cstddef>
#include <string_view>

#include "rewriter/rate_rules.h"
#include "rewriter/run_reason.h"

namespace rewriter {

// verbose: a run, and then the line that says how it ended.
enum class Asked : unsigned char { run, verbose, help, version };

// How the people of a host write a switch and end a line of text: on DOS
// and Windows, /? asks for help too, /V (or /v) for the line, and lines end
// in CR LF.
enum class Console { posix, dos };

// What one argument asks for: --help, -h (and /? on DOS and Windows) the
// help, --version the version, --verbose, -v (and /V, /v on DOS and
// Windows) the line after the run, exactly so spelt; anything else nothing.
Asked asked_by(std::string_view argument, Console console);

// What a C runtime's arguments ask for, the program's name first: the
// first argument that asks for the help or the version decides, wherever
// one that asks for the line stands; failing both, any of those asks for
// the line.
Asked asked_by_arguments(int count, const char* const* arguments,
                         Console console);

// The same for a DOS command tail, as DOS keeps it at offset 80h of the
// program segment prefix: a length byte, then the text, ending in a CR.
// Blanks (spaces and tabs) part the arguments.
Asked asked_by_command_tail(const unsigned char* tail);

// The host's standard output, or its standard error.
class TextOutput {
 public:
  // True only when all of bytes were written.
  virtual bool write(const char* bytes, std::size_t size) = 0;

 protected:
  ~TextOutput() = default;
};

// Writes the help or the version (asked is one of them), in the host's line
// ends, in one piece. Returns the exit status: kStatusComplete when all of it
// was written, kStatusFailed otherwise, so that a closed or full output does
// not pass for an answer.
int answer(Asked asked, const DeliverableSettings& settings, Console console,
           TextOutput& out);

// Writes the line that says why a run ended as it did, after the program's
// name and the current folder's full name as the host gave it, in the
// host's line end and in one piece: "RATEHI: /bbs/node1: dorinfo2.def
// written", or "RATEHI: /bbs/node1: not written: " and the reason, then
// ": " and cause, the host's own words for what it refused, where it gave
// some. An empty folder is left out with its colon; one too long for the
// line keeps its last part, after "...". Whether the line could be written
// changes nothing: the run's status stands.
void tell(Reason reason, std::string_view folder, std::string_view cause,
          const DeliverableSettings& settings, Console console,
          TextOutput& out);

}  // namespace rewriter

#endif  // REWRITER_COMMAND_LINE_H_
