// Why a run ended as it did: the output written, or the first thing that
// kept it from being written. Decided where the failure is met, so that a
// sysop asking (--verbose) learns why a node never started its door.
#ifndef REWRITER_RUN_REASON_H_
#define REWRITER_RUN_REASON_H_

#include <cstdint>

namespace rewriter {

enum class Reason : std::uint8_t {
  written,           // dorinfo2.def holds the whole result
  folder_unlisted,   // the current folder's names could not be read
  no_input,          // there is no dorinfo1.def in any letter case
  input_unopened,    // dorinfo1.def is no regular file, or may not be read
  read_failed,       // a read of dorinfo1.def failed
  input_changed,     // dorinfo1.def was not as it was when opened
  output_unopened,   // dorinfo2.def could be neither created nor opened
  output_busy,       // another program or run held dorinfo2.def past the wait
  output_unlocked,   // the host could not hold dorinfo2.def for this run
  output_not_own,    // dorinfo2.def leads elsewhere, or has another name
  output_is_input,   // dorinfo2.def may be dorinfo1.def under another name
  output_uncut,      // dorinfo2.def could not be emptied
  disk_full,         // a write found no room on the disk
  write_failed,      // a write was refused for another cause
  output_changed,    // dorinfo2.def was not the run's own file at the end
  close_failed,      // the host reported an error on closing dorinfo2.def
  no_handles,        // the host had no file handle left for a door file
  input_pseudo,      // dorinfo1.def reads past the length it states
  output_read_only,  // dorinfo2.def may not be written by anybody
  output_is_folder,  // dorinfo2.def is a folder
  output_denied,     // this user may not write dorinfo2.def
  folder_denied,     // this user may not make dorinfo2.def in the folder
  output_unkept,     // dorinfo2.def was not as long as written at the end
  output_readable,   // dorinfo2.def may be read by some who may not read
                     // dorinfo1.def
  output_stalled,    // dorinfo2.def, a device, took nothing for the wait
};

inline constexpr int kReasons = static_cast<int>(Reason::output_stalled) + 1;

// The exit statuses: the output written (or help or version printed) or not.
inline constexpr int kStatusComplete = 0;
inline constexpr int kStatusFailed = 255;

}  // namespace rewriter

#endif  // REWRITER_RUN_REASON_H_
