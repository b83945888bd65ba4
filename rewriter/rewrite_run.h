// One run of a program: dorinfo1.def in, dorinfo2.def out.
#ifndef REWRITER_REWRITE_RUN_H_
#define REWRITER_REWRITE_RUN_H_

#include "rewriter/file_services.h"
#include "rewriter/rate_rules.h"
#include "rewriter/run_reason.h"

namespace rewriter {

struct RunOutcome {
  // kStatusComplete only when the whole input was read and the output holds
  // all of what it becomes and was closed cleanly; otherwise kStatusFailed.
  int status;
  Reason reason;  // written exactly when complete; else the first failure
  // What the host told of the refused call that decided the reason.
  HostError cause{};
  // Whether the file `shown` is a door file, which nothing else may write.
  bool shown_is_door_file = false;
};

// Rewrites the input door file of the current folder into the output door
// file. `shown`, where given, is what the host tells of standard error, the
// one other file the program may write, to tell it from both door files.
RunOutcome rewrite_run(FileServices& files, const DeliverableSettings& settings,
                       const FileFacts* shown = nullptr);

}  // namespace rewriter

#endif  // REWRITER_REWRITE_RUN_H_
