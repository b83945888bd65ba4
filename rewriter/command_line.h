// What a command line can ask of a program besides its run: its help or
// version, or the line after the run that tells a sysop why a node never
// starts its door. Other arguments are ignored: BBS batch files pass node
// numbers and the like. Each host gives its arguments in its own form.
#ifndef REWRITER_COMMAND_LINE_H_
#define REWRITER_COMMAND_LINE_H_

#include <cstddef>
#include <string_view>

#include "rewriter/file_services.h"
#include "rewriter/rate_rules.h"
#include "rewriter/run_reason.h"

namespace rewriter {

// verbose: a run, and then the line that says how it ended.
enum class Asked : unsigned char { run, verbose, help, version };

// How the people of a host write a switch and end a line of text: on DOS
// and Windows also with a slash, and in CR LF.
enum class Console { posix, dos };

// What one argument asks for, spelt exactly so: --help or -h (or /? on
// DOS and Windows) the help, --version the version, --verbose or -v (or /V
// or /v) the line after the run. Anything else asks for nothing.
Asked asked_by(std::string_view argument, Console console);

// What a C runtime's arguments ask for, the program's name first. The
// first that asks for the help or the version decides, wherever one that
// asks for the line stands; failing both, any of those asks for the line.
Asked asked_by_arguments(int count, const char* const* arguments,
                         Console console);

// The same for a DOS command tail, as DOS keeps it at offset 80h of the
// program segment prefix: a length byte, then the text, ending in a CR.
// Blanks (spaces and tabs) part the arguments.
Asked asked_by_command_tail(const unsigned char* tail);

// The host's standard output, or its standard error. A write is one
// request, as a file's is.
class TextOutput {
 public:
  virtual IoResult write(const char* bytes, std::size_t size) = 0;

 protected:
  ~TextOutput() = default;
};

// Writes the help or the version (`asked` is one of them) in the host's
// line ends. Returns kStatusComplete when all of it was written, else
// kStatusFailed, so that a closed or full output passes for no answer.
int answer(Asked asked, const DeliverableSettings& settings, Console console,
           TextOutput& out);

// Writes the line that says why a run ended as it did, in the host's line
// end, as in "RATEHI: /bbs/node1: dorinfo2.def written". It holds the
// program's name, the current folder as the host gave it, and "dorinfo2.def
// written" or "not written: " and the reason. The host's own words for a
// `cause` follow after ": ". An empty folder is left out with its colon;
// one too long keeps its last part, after "...". The run's status stands
// whether or not the line could be written.
void tell(Reason reason, std::string_view folder, std::string_view cause,
          const DeliverableSettings& settings, Console console,
          TextOutput& out);

}  // namespace rewriter

#endif  // REWRITER_COMMAND_LINE_H_
