// The whole of a program's main: the help or version asked for, or else one
// run on the host's own file services, and the line on how it ended if
// that was asked for too.
#ifndef HOSTS_PROGRAM_H_
#define HOSTS_PROGRAM_H_

#include "rewriter/rate_rules.h"

namespace rewriter {

// Takes main's arguments as they are; returns the process exit status.
int run_program(const DeliverableSettings& settings, int count,
                const char* const* arguments);

}  // namespace rewriter

#endif  // HOSTS_PROGRAM_H_
