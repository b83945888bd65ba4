#include "rewriter/program.h"

#include "rewriter/rewrite_run.h"

#ifdef _WIN32
#include "rewriter/win32_file_services.h"
#else
#include <csignal>

#include "rewriter/posix_file_services.h"
#endif

namespace rewriter {

int run_program(const DeliverableSettings& settings) {
#ifdef _WIN32
  Win32FileServices files;
#else
  // Past a file size limit, a write should fail and be reported in the exit
  // status, not kill the process before it can say so.
  std::signal(SIGXFSZ, SIG_IGN);
  PosixFileServices files;
#endif
  return rewrite_run(files, settings);
}

}  // namespace rewriter
