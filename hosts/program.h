// The whole of a program's main: one run on the host's own file services.
#ifndef HOSTS_PROGRAM_H_
#define HOSTS_PROGRAM_H_

#include "rewriter/rate_rules.h"

namespace rewriter {

// Returns the process exit status.
int run_program(const DeliverableSettings& settings);

}  // namespace rewriter

#endif  // HOSTS_PROGRAM_H_
