#include "hosts/program.h"

#include "hosts/host_console.h"
#include "hosts/host_file_services.h"
#include "rewriter/rewrite_run.h"

namespace rewriter {

int run_program(const DeliverableSettings& settings, int count,
                const char* const* arguments) {
  // Prepared for the help too: its output may be a file on a drive that is
  // not ready, or past a file size limit.
  prepare_host();
  const Asked asked = host_asked(count, arguments);
  if (asked != Asked::run) {
    StandardOutput out;
    return answer(asked, settings, kHostConsole, out);
  }
  HostFileServices files;
  return rewrite_run(files, settings).status;
}

}  // namespace rewriter
