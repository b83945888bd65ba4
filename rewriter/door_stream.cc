#include "rewriter/door_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rewriter {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';

// Most door line bytes are text, above Ctrl-Z, and need no look of their
// own: they are found and copied a machine word at a time.
using Word = std::uintptr_t;
static_assert(std::endian::native == std::endian::little,
              "the first byte of a word is its lowest");
constexpr Word kEveryByte = ~Word{0} / 0xFF;  // 0x0101...
constexpr Word kHighBits = kEveryByte * 0x80;

// The high bit of each byte of word that is Ctrl-Z or below, CR and LF
// among them, the first such byte's for sure (a borrow may mark some later
// ones too); 0 if none is.
constexpr Word control_bytes(Word word) {
  return (word - kEveryByte * (kCtrlZ + 1)) & ~word & kHighBits;
}

// Copies the text bytes from from on to to, up to the first other byte or
// until to reaches full, and moves both past them; true when to did. A
// word is copied whole even where only its first bytes count: the buffers
// have room for it.
bool copy_text(const char*& from, char*& to, char* full) {
  for (;;) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
    const Word controls = control_bytes(word);
    if (controls != 0) {
      const auto text =
          static_cast<std::size_t>(std::countr_zero(controls) / 8);
      from += text;
      to += text;
      break;
    }
    from += sizeof word;
    to += sizeof word;
    if (to >= full) break;
  }
  if (to < full) return false;
  from -= to - full;
  to = full;
  return true;
}

// Writes a DOS line end.
char* end_line(char* to) {
  to[0] = kCr;
  to[1] = kLf;
  return to + 2;
}

// Reads the next block of the input into its buffer, followed there by a
// zero byte, which stops a scan at the block's end. False at the end of the
// file and after a refused read, when nothing more will come.
//
// No byte past the length the file had at the open is ever taken: a read
// asks for one byte more than is left at most, and a file that gives it
// grew, or is no file but something that reads on past the length it
// states (/proc/self/pagemap), which then costs one byte instead of a
// disk's worth. A file that ends before that length was cut.
bool read_block(InputStream& in) {
  const bool near_end = in.left < kBlockSize;
  const std::size_t asked =
      near_end ? static_cast<std::size_t>(in.left) + 1 : kBlockSize;
  IoResult got;
  do {
    got = in.files->read(in.handle, in.buffer.data(), asked);
  } while (got.status == IoStatus::interrupted);
  // A count above what was asked is no count at all.
  const bool refused = got.status != IoStatus::ok || got.count > asked;
  const bool changed =
      (near_end && got.count == asked) || (got.count == 0 && in.left != 0);
  if (refused || changed) {
    in.failed = true;
    in.why = refused ? Reason::read_failed : Reason::input_changed;
    if (got.status != IoStatus::ok) in.error = in.files->last_error();
    // Past the length stated, a file on a disk gives nothing and refuses
    // nothing. One that still states the length and stamp of the open
    // neither grew nor was cut: it is a pseudo-file (/proc/self/status
    // reads on, /proc/self/mem refuses).
    const bool past_length =
        near_end && ((got.status == IoStatus::ok && got.count == asked) ||
                     (got.status == IoStatus::refused && in.left == 0));
    if (past_length && in.files->state(in.handle) == in.opened.state) {
      in.why = Reason::input_pseudo;
    }
    got.count = 0;
  }
  in.left -= got.count;
  in.count = got.count;
  in.buffer[got.count] = '\0';
  return got.count != 0;
}

// Hands the first size bytes of the buffer to the host until all are
// taken, short writes and interruptions resumed. Once a write-out has
// failed, nothing more goes out: the file keeps a clean start of the output.
void write_out(OutputStream& out, std::size_t size) {
  const char* bytes = out.buffer.data();
  if (out.failed) size = 0;
  while (size > 0) {
    const IoResult put = out.files->write(out.handle, bytes, size);
    if (put.status == IoStatus::interrupted) continue;
    // A write that accepts nothing would repeat forever, and a count above
    // what was asked is no count at all.
    if (put.status != IoStatus::ok || put.count == 0 || put.count > size) {
      out.failed = true;
      // A device that took nothing was refused no call: no cause.
      if (put.status == IoStatus::refused || put.status == IoStatus::no_room) {
        out.error = out.files->last_error();
      }
      out.why = put.status == IoStatus::stalled ? Reason::output_stalled
                : put.status == IoStatus::no_room ||
                        out.error.refusal == Refusal::no_room
                    ? Reason::disk_full
                    : Reason::write_failed;
      break;
    }
    out.written += put.count;
    bytes += put.count;
    size -= put.count;
  }
}

// Writes out the first block of text in the buffer, whose last excess bytes
// of text, up to to, belong to the next one, and moves those to the front.
// Returns where they end there.
char* write_block(OutputStream& out, char* to, std::size_t excess) {
  char* const cut = to - excess - (to[-1] == kLf);
  write_out(out, static_cast<std::size_t>(cut - out.buffer.data()));
  return std::copy(cut, to, out.buffer.data());
}

// How a piece of a line ended: full, at the line's end, or at the end of
// the input.
enum class PieceEnd { full, line, input };

// Takes the next piece of a line from from on into to, its line end as CR
// LF, and moves both past it: every CR dropped, and nothing taken after a
// Ctrl-Z. A piece cut short by a read error is withheld: to goes back to
// piece.
PieceEnd take_piece(InputStream& in, const char*& from, char* piece,
                    char*& to) {
  while (!copy_text(from, to, piece + kPieceSize)) {
    char byte = *from++;
    if (byte == kCr) {
      // Most CRs come before the LF that ends a line.
      if (*from != kLf) continue;
      byte = *from++;
    }
    if (byte == kLf) {
      to = end_line(to);
      return PieceEnd::line;
    }
    if (byte == kCtrlZ) return PieceEnd::input;
    if (byte != '\0' || from <= in.buffer.data() + in.count) {
      *to++ = byte;  // any other byte is text
      continue;
    }
    // The zero byte after the block: it is used up.
    from = in.buffer.data();
    if (read_block(in)) continue;
    if (in.failed) to = piece;
    return PieceEnd::input;
  }
  return PieceEnd::full;
}

// Holds an open file for this run alone, waiting kLockWaitSeconds or a
// little longer while another run holds it. Polled, so that the wait has an
// end on every host. Busy when the wait was in vain.
LockState hold(FileServices& files, Handle handle) {
  for (int tries = 1;; ++tries) {
    const LockState state = files.try_lock(handle);
    if (state != LockState::busy || tries == kLockTries) return state;
    files.pause();
  }
}

// Which files may be door files, for every host alike. An input must be a
// file on a disk: a device may never end (/dev/zero) or wait for ever (a
// terminal). An output may also be a character device, a printer port, say;
// a file must be its own: writable, which DOS marks and an administrator
// could override, and of one name, as another name of it may stand
// anywhere, even outside the folder, and whoever can write the folder must
// not choose what is cut.
bool may_read(const FileFacts& file) { return file.kind == FileKind::regular; }

bool may_write(const FileFacts& file) {
  return file.kind == FileKind::device ||
         (file.kind == FileKind::regular && !file.read_only && file.names == 1);
}

// Whether an existing output lets someone read it who may not read the
// input, whose copy it would hold: everyone, where the input does not let
// everyone; its group, unless the input lets the same group read; its
// owner, who may always change its mode, unless that owner may read the
// input anyway. Its mode is not narrowed instead: a door run by another
// user or group may rely on it, and no mode takes a file from its owner.
// A device keeps no copy.
bool readable_beyond(const FileFacts& output, const FileFacts& input,
                     FileServices& files) {
  if (output.kind != FileKind::regular) return false;
  if ((input.permissions & kOthersRead) != 0) return false;
  if ((output.permissions & kOthersRead) != 0) return true;
  if ((output.permissions & kGroupRead) != 0 &&
      ((input.permissions & kGroupRead) == 0 || output.group != input.group)) {
    return true;
  }
  return output.owner != input.owner && !files.reads_input(output.owner);
}

// Readies an open output for a fresh text: held against other runs, still
// the folder's own file under its name (a name swapped between the look-up
// and the open would lead the cut anywhere), known not to be the input
// under another name, and emptied, so that no stale content stays behind
// the new text. Returns what stood in the way, or written when nothing did.
Reason claim_output(FileServices& files, const Opened& output, const char* name,
                    bool made, const InputStream& input, HostError& error) {
  const LockState lock = hold(files, output.handle);
  if (lock != LockState::held) {
    if (lock == LockState::busy) return Reason::output_busy;
    error = files.last_error();
    return Reason::output_unlocked;
  }
  const auto found = files.check_name(name, output.handle, NameCheck::settled);
  if (!found) return Reason::output_not_own;
  if (one_file(input.opened, output.facts)) {
    return Reason::output_is_input;
  }
  // A file the run made is as readable as the host's create allowed.
  if (!made && input.handle != kNoHandle &&
      readable_beyond(output.facts, input.opened, files)) {
    return Reason::output_readable;
  }
  // A file found empty, as a new one is, needs no cut.
  if (found->length == 0 || files.cut_to_zero(output.handle, name)) {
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

// Why an open output may not be a door file.
Reason unfit(const FileFacts& output, const InputStream& input) {
  if (output.kind != FileKind::regular) return Reason::output_unopened;
  if (output.read_only) return Reason::output_read_only;
  return one_file(input.opened, output) ? Reason::output_is_input
                                        : Reason::output_not_own;
}

}  // namespace

bool one_file(const FileFacts& a, const FileFacts& b) {
  return a.identified && b.identified && a.volume == b.volume &&
         a.number == b.number;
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
  // Kept even for a file refused, so that nothing is written into it.
  stream.opened = input.facts;
  if (!may_read(input.facts)) {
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
  // Whoever may not read the input must not read its copy either. A new
  // file is on a disk, of one name, and not the input: identified by
  // nothing, it is told apart from every file.
  const FileFacts* like = input.handle == kNoHandle ? nullptr : &input.opened;
  Opened output;
  output.facts.kind = FileKind::regular;
  HostError create_error{};
  if (!exists) {
    output.handle = files.create(name, like);
    if (output.handle == kNoHandle) create_error = files.last_error();
  }
  const bool made = output.handle != kNoHandle;
  // Another run may have made the file since it was looked up.
  if (!made) output = files.open_write(name);
  if (output.handle == kNoHandle) {
    // Where the name was free, the open finds nothing, and the create's
    // refusal says why.
    const HostError opened = files.last_error();
    const bool by_create = !exists && opened.refusal == Refusal::missing;
    stream.error = by_create ? create_error : opened;
    stream.why = unopened(stream.error, by_create);
    return false;
  }
  // Kept even for a file refused, so that nothing is written into it.
  stream.opened = output.facts;
  const bool device = output.facts.kind == FileKind::device;
  // A device such as a printer port has neither a length to cut nor
  // another run's text to mix in.
  Reason claim = unfit(output.facts, input);
  if (may_write(output.facts)) {
    claim = device
                ? Reason::written
                : claim_output(files, output, name, made, input, stream.error);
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

void translate(InputStream& in, OutputStream& out, const LineRule& rule) {
  if (in.handle == kNoHandle || out.handle == kNoHandle) return;
  // The next byte of the block at hand; there is none before the first
  // read.
  const char* from = in.buffer.data();
  in.count = 0;
  in.buffer[0] = '\0';
  // The output goes straight into out's buffer: pending bytes of text, each
  // LF with its CR, then the piece being taken.
  char* piece = out.buffer.data();
  char* to = piece;
  std::size_t pending = 0;
  enum class Line { start, kept, replaced } line = Line::start;
  for (;;) {
    const PieceEnd end = take_piece(in, from, piece, to);
    if (end == PieceEnd::input && to == piece) break;
    // Each byte of the piece is a byte of text, but the CR of a line end.
    std::size_t crs = end == PieceEnd::line ? 1 : 0;
    // The rule judges a line by its first piece; the rest of a replaced
    // line is dropped.
    if (line == Line::start) {
      line = Line::kept;
      if (rule.replaced({piece, static_cast<std::size_t>(to - piece)})) {
        line = Line::replaced;
        to = end_line(
            std::copy_n(rule.with.data(), rule.with.size() - 1, piece));
        crs = 1;
      }
    } else if (line == Line::replaced) {
      to = piece;
      crs = 0;
    }
    if (end == PieceEnd::line) line = Line::start;
    pending += static_cast<std::size_t>(to - piece) - crs;
    // A block of text goes out once a piece has passed it.
    if (pending > kBlockSize) {
      to = write_block(out, to, pending - kBlockSize);
      pending -= kBlockSize;
      if (out.failed) return;
    }
    if (end == PieceEnd::input) break;
    piece = to;
  }
  out.count = static_cast<std::size_t>(to - out.buffer.data());
}

std::int16_t close_stream(InputStream& stream) {
  if (stream.handle == kNoHandle) return -1;
  // An input changed after its last read, or rewritten in place at the same
  // length, shows in its length or stamp.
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
  // Checked while the file is still held: what another hand did to it
  // since the cut shows as a name that leads elsewhere or a wrong length.
  if (!stream.failed && !stream.device) {
    const auto found =
        stream.files->check_name(stream.name, stream.handle, NameCheck::once);
    stream.failed = !found || found->length != stream.written;
    // Still the run's own file but of another length: cut or added to by
    // another hand. Or one whose state the host no longer tells after the
    // writes it took: no file at all (in DOSBox, a host link to /dev/full
    // takes every byte, keeps none and then refuses the look).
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
