#include "hosts/program.h"

#include "hosts/host_console.h"
#include "hosts/host_file_services.h"
#include "hosts/host_telling.h"
#include "rewriter/rewrite_run.h"

namespace rewriter {

int run_program(const DeliverableSettings& settings, int count,
                const char* const* arguments) {
  // Prepared for the help too: its output may be a file on a drive that is
  // not ready, or past a file size limit.
  prepare_host();
  const Asked asked = host_asked(count, arguments);
  if (asked == Asked::help || asked == Asked::version) {
    StandardStream out(StandardStream::output);
    return answer(asked, settings, kHostConsole, out);
  }
  HostFileServices files;
  const RunOutcome outcome = rewrite_run(files, settings);
  // Only when asked: a run on its own prints nothing, and makes no call
  // for it.
  if (asked == Asked::verbose) {
    StandardStream err(StandardStream::error);
    tell(outcome.reason, host_folder(), host_cause(outcome.cause.code),
         settings, kHostConsole, err);
  }
  return outcome.status;
}

}  // namespace rewriter
