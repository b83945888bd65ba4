#include "hosts/program.h"

#include "hosts/host_console.h"
#include "hosts/host_file_services.h"
#include "hosts/host_telling.h"
#include "rewriter/rewrite_run.h"

namespace hosts {

using rewriter::Asked;
using rewriter::FileFacts;
using rewriter::RunOutcome;

int run_program(const rewriter::DeliverableSettings& settings, int count,
                const char* const* arguments) {
  // Prepared for the help too: its output may be a file on a drive that is
  // not ready, or past a file size limit.
  prepare_host();
  const Asked asked = host_asked(count, arguments);
  if (asked == Asked::help || asked == Asked::version) {
    // Written only to an output of the program's own: what wine puts in
    // the place of a closed one takes the text and it is lost.
    StandardStream out(StandardStream::output);
    FileFacts facts;
    if (!out.own(facts)) return rewriter::kStatusFailed;
    return rewriter::answer(asked, settings, kHostConsole, out);
  }
  HostFileServices files;
  // Only when asked: a run on its own prints nothing, and makes no call
  // for it. Never into a door file, where standard error is the input or
  // the output: the line would change the one or lengthen the other.
  StandardStream err(StandardStream::error);
  FileFacts facts;
  const bool shown = asked == Asked::verbose && err.own(facts);
  const RunOutcome outcome =
      rewriter::rewrite_run(files, settings, shown ? &facts : nullptr);
  if (shown && !outcome.shown_is_door_file) {
    rewriter::tell(outcome.reason, host_folder(),
                   host_cause(outcome.cause.code), settings, kHostConsole, err);
  }
  return outcome.status;
}

}  // namespace hosts
