#include "rewriter/door_stream.h"

namespace rewriter {
namespace {

// Holds an open file for this run alone, polling for kLockWaitSeconds or
// a little longer while another run holds it, so that the wait ends on
// every host. Busy when the wait was in vain.
LockState hold(FileServices& files, Handle handle) {
  for (int tries = 1;; ++tries) {
    const LockState state = files.try_lock(handle);
    if (state != LockState::busy || tries == kLockTries) return state;
    files.pause();
  }
}

// Why an open output may not be a door file, or written. An input is a
// file on a disk: a device may never end (/dev/zero) or wait for ever. An
// output may also be a character device, a printer port. A file must be
// writable, as DOS marks it, and of one name. Another name may stand
// anywhere, and whoever can write the folder must not choose what is cut.
Reason unfit(const FileFacts& output, const InputStream& input) {
  if (output.kind == FileKind::device) return Reason::written;
  if (output.kind != FileKind::regular) return Reason::output_unopened;
  if (output.read_only) return Reason::output_read_only;
  if (output.links == 1) return Reason::written;
  return one_file(input.opened, output) ? Reason::output_is_input
                                        : Reason::output_not_own;
}

// Whether an existing output lets someone read the input's copy who may
// not read the input. That is everyone; its group, unless the input lets
// the same group read; or its owner, free to change its mode, unless the
// owner reads the input anyway. Its mode is kept: a door may rely on it.
bool readable_beyond(const FileFacts& output, const FileFacts& input,
                     FileServices& files) {
  if ((input.permissions & kOthersRead) != 0) return false;
  if ((output.permissions & kOthersRead) != 0) return true;
  if ((output.permissions & kGroupRead) != 0 &&
      ((input.permissions & kGroupRead) == 0 || output.group != input.group)) {
    return true;
  }
  return output.owner != input.owner && !files.reads_input(output.owner);
}

// Readies an open output for a fresh text, or says what stood in the way.
// It is held against other runs, checked to be the folder's own file under
// its name (else the cut could go anywhere) and not the input, and emptied.
Reason claim_output(FileServices& files, const Opened& output, const char* name,
                    bool made, const InputStream& input, HostError& error) {
  const LockState lock = hold(files, output.handle);
  if (lock != LockState::held) {
    if (lock == LockState::busy) return Reason::output_busy;
    error = files.last_error();
    return Reason::output_unlocked;
  }
  const auto found =
      check_name(files, name, output.handle, output.facts, NameCheck::settled);
  if (!found) return Reason::output_not_own;
  if (one_file(input.opened, output.facts)) return Reason::output_is_input;
  // A file the run made is as readable as the host's create allowed.
  if (!made && input.handle != kNoHandle &&
      readable_beyond(output.facts, input.opened, files)) {
    return Reason::output_readable;
  }
  // A file found empty, as a new one is, needs no cut.
  if (found->length == 0 || files.truncate(output.handle, name)) {
    return Reason::written;
  }
  error = files.last_error();
  return Reason::output_uncut;
}

// Why an output the host would neither create nor open is lost, from what
// it told of the refusal; made when the refusal was the create's.
Reason unopened(const HostError& error, bool made) {
  switch (error.refusal) {
    case Refusal::no_room:
      return Reason::disk_full;
    case Refusal::no_handles:
      return Reason::no_handles;
    case Refusal::read_only:
      return Reason::output_read_only;
    case Refusal::folder:
      return Reason::output_is_folder;
    case Refusal::link:
      return Reason::output_not_own;
    case Refusal::locked:
      return Reason::output_busy;
    case Refusal::denied:
      return made ? Reason::folder_denied : Reason::output_denied;
    default:
      return Reason::output_unopened;
  }
}

}  // namespace

bool one_file(const FileFacts& a, const FileFacts& b) {
  return a.identified && b.identified && a.volume == b.volume &&
         a.number == b.number;
}

// Without identities a host has no links: the name is the file. Why three
// looks where names can move: docs/DESIGN.md, "Why the rename barrier".
std::optional<FileState> check_name(FileServices& files, const char* name,
                                    Handle handle, const FileFacts& open,
                                    NameCheck check) {
  const int looks =
      check == NameCheck::settled && files.names_can_move() ? 3 : 1;
  for (int look = 1;; ++look) {
    FileFacts found;
    if (!files.look(name, handle, found) || found.kind != FileKind::regular ||
        found.links != 1 || (open.identified && !one_file(found, open))) {
      return std::nullopt;
    }
    if (look == looks) return found.state;
    files.wait_out_renames(name);
  }
}

bool open_for_reading(InputStream& stream, FileServices& files,
                      const char* name) {
  stream.files = &files;
  const Opened input = files.open_read(name);
  stream.handle = input.handle;
  if (stream.handle == kNoHandle) {
    stream.error = files.last_error();
    return false;
  }
  // Only a file on a disk is read (see unfit()).
  stream.opened = input.facts;
  if (input.facts.kind != FileKind::regular) {
    files.close(stream.handle);  // nothing was read
    stream.handle = kNoHandle;
    return false;
  }
  stream.left = input.facts.state.length;
  stream.failed = false;
  stream.why = Reason::written;
  stream.error = {};
  return true;
}

bool create_for_writing(OutputStream& stream, FileServices& files,
                        const char* name, bool exists,
                        const InputStream& input) {
  stream.handle = kNoHandle;
  // Whoever may not read the input must not read its copy.
  const FileFacts* like = input.handle == kNoHandle ? nullptr : &input.opened;
  Opened output;
  HostError create_error{};
  if (!exists) {
    output = files.create(name, like);
    if (output.handle == kNoHandle) create_error = files.last_error();
  }
  const bool made = output.handle != kNoHandle;
  // Another run may have made the file since it was looked up.
  if (!made) output = files.open_write(name);
  if (output.handle == kNoHandle) {
    // Where the name was free, the open finds nothing: the create says why.
    const HostError opened = files.last_error();
    const bool by_create = !exists && opened.refusal == Refusal::missing;
    stream.error = by_create ? create_error : opened;
    stream.why = unopened(stream.error, by_create);
    return false;
  }
  stream.opened = output.facts;
  const bool device = output.facts.kind == FileKind::device;
  // A device has neither a length to cut nor another run's text to mix in.
  Reason claim = unfit(output.facts, input);
  if (claim == Reason::written && !device) {
    claim = claim_output(files, output, name, made, input, stream.error);
  }
  if (claim != Reason::written) {
    files.close(output.handle);  // nothing was written
    stream.why = claim;
    return false;
  }
  stream.files = &files;
  stream.handle = output.handle;
  stream.name = name;
  stream.device = device;
  stream.failed = false;
  stream.why = Reason::written;
  stream.error = {};
  stream.written = 0;
  stream.count = 0;
  return true;
}

std::int16_t close_stream(InputStream& stream) {
  if (stream.handle == kNoHandle) return -1;
  // An input changed after its last read, or rewritten in place at the same
  // length, shows in its length or modification time.
  bool changed = false;
  if (!stream.failed) {
    const auto now = stream.files->state(stream.handle);
    changed = now != stream.opened.state;
    if (changed) {
      stream.failed = true;
      stream.why = Reason::input_changed;
      if (!now) {
        stream.why = Reason::read_failed;
        stream.error = stream.files->last_error();
      }
    }
  }
  const bool closed = stream.files->close(stream.handle);
  stream.handle = kNoHandle;
  return (closed && !changed) ? 0 : -1;
}

std::int16_t close_stream(OutputStream& stream) {
  if (stream.handle == kNoHandle) return -1;
  write_out(stream, stream.count);
  stream.count = 0;
  // Checked while the file is held: what another hand did to it since the
  // cut shows as a name that leads elsewhere or a wrong length.
  if (!stream.failed && !stream.device) {
    const auto found = check_name(*stream.files, stream.name, stream.handle,
                                  stream.opened, NameCheck::once);
    stream.failed = !found || found->length != stream.written;
    // The run's own file of another length: cut or added to by another
    // hand. Or no file at all, whose state the host no longer tells (in
    // DOSBox, a link to /dev/full takes every byte, then refuses the look).
    if (stream.failed) {
      stream.why = Reason::output_unkept;
      if (!found) {
        if (stream.files->state(stream.handle)) {
          stream.why = Reason::output_changed;
        } else {
          stream.error = stream.files->last_error();
        }
      }
    }
  }
  const bool closed = stream.files->close(stream.handle);
  if (!closed && !stream.failed) {
    // A network drive may find the disk full only as the file is closed.
    stream.error = stream.files->last_error();
    stream.why = stream.error.refusal == Refusal::no_room
                     ? Reason::disk_full
                     : Reason::close_failed;
  }
  stream.handle = kNoHandle;
  return (closed && !stream.failed) ? 0 : -1;
}

}  // namespace rewriter
