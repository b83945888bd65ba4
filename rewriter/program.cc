#include "rewriter/program.h"

#include <csignal>

#include "rewriter/posix_file_services.h"
#include "rewriter/rewrite_run.h"

namespace rewriter {

int run_program(const DeliverableSettings& settings) {
  // Past a file size limit, a write should fail and be reported in the exit
  // status, not kill the process before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
  PosixFileServices files;
  return rewrite_run(files, settings);
}

}  // namespace rewriter
