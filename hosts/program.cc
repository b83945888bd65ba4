#include "hosts/program.h"

#include "hosts/host_file_services.h"
#include "rewriter/rewrite_run.h"

namespace rewriter {

int run_program(const DeliverableSettings& settings) {
  prepare_host();
  HostFileServices files;
  return rewrite_run(files, settings);
}

}  // namespace rewriter
