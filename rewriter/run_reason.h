// Why a run ended as it did: the output written, or the first thing that
// kept it from being written. Decided where the failure is met, so that a
// sysop asking (--verbose) learns why a node never started its door.
#ifndef REWRITER_RUN_REASON_H_
#define REWRITER_RUN_REASON_H_

#include <cstdint>

// Each reason and what the line after a run says of it, one row each. Each
// text leaves the line room on an 80-column screen for the program's name
// and "not written"; {input} and {output} stand for the door files' names.
#define RATELOCK_REASONS(X)                                              \
  X(written, "{output} written")                                         \
  X(folder_unlisted, "the current folder could not be listed")           \
  X(no_input, "{input} is missing")                                      \
  X(input_unopened, "{input} cannot be read: not a file, or no access")  \
  X(read_failed, "{input} could not be read to its end")                 \
  X(input_changed, "{input} changed while it was read")                  \
  X(output_unopened, "{output} cannot be created or opened for writing") \
  X(output_busy, "{output} is held by another program or run")           \
  X(output_unlocked, "{output} cannot be locked")                        \
  X(output_not_own, "{output} is a link, or has another name")           \
  X(output_is_input, "{output} may be {input} under another name")       \
  X(output_uncut, "{output} could not be emptied")                       \
  X(disk_full, "the disk is full")                                       \
  X(write_failed, "{output} could not be written")                       \
  X(output_changed, "{output} was changed by another program")           \
  X(close_failed, "{output} could not be closed")                        \
  X(no_handles, "no file handle was left for the run")                   \
  X(input_pseudo, "{input} is a pseudo-file, not a file on a disk")      \
  X(output_read_only, "{output} is read-only")                           \
  X(output_is_folder, "{output} is a folder")                            \
  X(output_denied, "{output} may not be written by this user")           \
  X(folder_denied, "{output} cannot be made in the folder: no access")   \
  X(output_unkept, "{output} did not keep what was written")             \
  X(output_readable, "{output} may be read by more users than {input}")  \
  X(output_stalled, "{output} took nothing for 10 seconds")

namespace rewriter {

#define RATELOCK_REASON_NAME(name, text) name,
enum class Reason : std::uint8_t { RATELOCK_REASONS(RATELOCK_REASON_NAME) };
#undef RATELOCK_REASON_NAME
#define RATELOCK_REASON_ROW(name, text) +1
inline constexpr int kReasons = 0 RATELOCK_REASONS(RATELOCK_REASON_ROW);
#undef RATELOCK_REASON_ROW

// The exit statuses: the output written (or help or version printed) or not.
inline constexpr int kStatusComplete = 0;
inline constexpr int kStatusFailed = 255;

}  // namespace rewriter

#endif  // REWRITER_RUN_REASON_H_
