// The whole of a program's main. It answers the help or version asked for,
// or else makes one run on the host's own file services. After the run it
// writes the line on how the run ended, if that was asked for too.
#ifndef HOSTS_PROGRAM_H_
#define HOSTS_PROGRAM_H_

#include "rewriter/rate_rules.h"

namespace hosts {

// Takes main's arguments as they are; returns the process exit status.
int run_program(const rewriter::DeliverableSettings& settings, int count,
                const char* const* arguments);

}  // namespace hosts

#endif  // HOSTS_PROGRAM_H_
