// The exit statuses of a program: the run's, and the help's and version's.
#ifndef REWRITER_RUN_STATUS_H_
#define REWRITER_RUN_STATUS_H_

namespace rewriter {

inline constexpr int kStatusComplete = 0;
inline constexpr int kStatusFailed = 255;

}  // namespace rewriter

#endif  // REWRITER_RUN_STATUS_H_
