#include "rewriter/door_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace rewriter {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';

// Lines are scanned a machine word at a time where no byte needs a look:
// most door line bytes are text, above CR.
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

Word load_word(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void store_word(char* bytes, Word word) {
  std::memcpy(bytes, &word, sizeof word);
}

void start_stream(DoorStream& stream, FileServices& files, Handle handle,
                  Direction direction) {
  stream.files = &files;
  stream.handle = handle;
  stream.direction = direction;
  stream.next = 0;
  stream.count = 0;
  stream.pending = 0;
  stream.at_end = false;
  stream.failed = false;
  stream.why = Reason::written;
  stream.name = nullptr;
  stream.device = false;
  stream.written = 0;
}

static_assert(kLineBufferSize + kStreamBufferSize + 1 + 2 * sizeof(Word) <=
                  sizeof(DoorStream::buffer),
              "a carried line, a block, its zero byte and two words of scan");

// Takes the next block from the file, after the bytes of the last one not
// yet delivered, which move to the buffer's start: a line cut off by a
// block's end then lies whole in the buffer. False when nothing more will
// come.
//
// No byte past the length the file had at the open is ever taken: a read
// asks for one byte more than is left at most, and a file that gives it
// grew, or is no file but something that reads on past the length it
// states (/proc/self/pagemap), which then costs one byte instead of a
// disk's worth. A file that ends before that length was cut.
bool refill(DoorStream& stream) {
  if (stream.at_end) return false;
  char* const buffer = stream.buffer.data();
  for (std::size_t at = 0; at < stream.count; ++at) {
    buffer[at] = buffer[stream.next + at];
  }
  stream.next = 0;
  const bool near_end = stream.left < kStreamBufferSize;
  const std::size_t asked =
      near_end ? static_cast<std::size_t>(stream.left) + 1 : kStreamBufferSize;
  IoResult got;
  do {
    got = stream.files->read(stream.handle, buffer + stream.count, asked);
  } while (got.status == IoStatus::interrupted);
  // A count above what was asked is no count at all.
  const bool refused = got.status != IoStatus::ok || got.count > asked;
  const bool changed =
      (near_end && got.count == asked) || (got.count == 0 && stream.left != 0);
  if (refused || changed) {
    stream.failed = true;
    stream.why = refused ? Reason::read_failed : Reason::input_changed;
    stream.at_end = true;
    return false;
  }
  if (got.count == 0) {
    stream.at_end = true;
    return false;
  }
  stream.left -= got.count;
  // A Ctrl-Z in the block is met as the lines are read. The zero byte
  // after the block ends a scan for the end of a line there.
  stream.count += got.count;
  buffer[stream.count] = '\0';
  return true;
}

// Hands what is ready to the host until all is accepted; short writes and
// interruptions are resumed. Afterwards nothing is pending, whether the
// host took it or not. Once a write-out has failed, nothing more goes to the
// host, so that the file keeps a clean prefix of the intended output.
void write_out(DoorStream& stream) {
  const char* bytes = stream.buffer.data();
  std::size_t size = stream.failed ? 0 : stream.count;
  while (size > 0) {
    const IoResult put = stream.files->write(stream.handle, bytes, size);
    if (put.status == IoStatus::interrupted) continue;
    // A write that accepts nothing would repeat forever, and a count above
    // what was asked is no count at all.
    if (put.status != IoStatus::ok || put.count == 0 || put.count > size) {
      stream.failed = true;
      stream.why = put.status == IoStatus::no_room ? Reason::disk_full
                                                   : Reason::write_failed;
      break;
    }
    stream.written += put.count;
    bytes += put.count;
    size -= put.count;
  }
  stream.count = 0;
  stream.pending = 0;
}

// Appends text to the buffer with every LF as CR LF.
void append_expanded(DoorStream& stream, std::string_view text) {
  char* to = stream.buffer.data() + stream.count;
  for (const char byte : text) {
    if (byte == kLf) *to++ = kCr;
    *to++ = byte;
  }
  stream.count = static_cast<std::size_t>(to - stream.buffer.data());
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

// Readies an open output for a fresh text: held against other runs, still
// the folder's own file under its name (a name swapped between the look-up
// and the open would lead the cut anywhere), known not to be the input
// under another name, and emptied, so that no stale content stays behind
// the new text. A device such as a printer port has neither a length to
// cut nor another run's text to mix in. Returns what stood in the way, or
// written when nothing did.
Reason claim_output(FileServices& files, Handle output, const char* name,
                    const DoorStream& input) {
  const LockState lock = hold(files, output);
  if (lock != LockState::held) {
    return lock == LockState::busy ? Reason::output_busy
                                   : Reason::output_unlocked;
  }
  if (!files.is_only_name(name, output)) return Reason::output_not_own;
  if (input.direction != Direction::closed &&
      files.same_file(input.handle, output) != Sameness::different) {
    return Reason::output_is_input;
  }
  return files.cut_to_zero(output) ? Reason::written : Reason::output_uncut;
}

// Copies the text bytes, those above Ctrl-Z, from from up to stop to to, a
// word at a time while a whole word is left; stops at the first other
// byte. Returns where it stopped.
const char* take_text(const char* from, const char* stop, char*& to) {
  while (static_cast<std::size_t>(stop - from) >= sizeof(Word)) {
    // The word's text bytes go into the line at once; the rest of it is
    // written over or lies past the line, within its room.
    const Word word = load_word(from);
    store_word(to, word);
    const Word controls = control_bytes(word);
    if (controls != 0) {
      const auto text =
          static_cast<std::size_t>(std::countr_zero(controls) / 8);
      to += text;
      return from + text;
    }
    from += sizeof(Word);
    to += sizeof(Word);
  }
  while (from != stop && static_cast<unsigned char>(*from) > kCtrlZ) {
    *to++ = *from++;
  }
  return from;
}

// Moves line bytes from the block at hand to to, at most room of them,
// until an LF has gone too; true then. CRs are dropped on the way, and a
// Ctrl-Z ends the input for good. Each input byte makes at most one line
// byte, so the smaller room bounds the loop.
bool take_from_block(DoorStream& stream, char*& to, std::size_t room) {
  const char* const start = stream.buffer.data() + stream.next;
  const char* const stop = start + std::min(stream.count, room);
  const char* from = start;
  bool line_ended = false;
  bool ctrl_z = false;
  while (from != stop) {
    from = take_text(from, stop, to);
    if (from == stop) break;
    const char byte = *from++;
    if (byte == kCtrlZ) {
      ctrl_z = true;
      break;
    }
    if (byte == kCr) {
      // Most lines end in CR LF: both are taken at once.
      if (from == stop || *from != kLf) continue;
      ++from;
    }
    *to++ = byte == kCr ? kLf : byte;
    if (byte == kLf || byte == kCr) {
      line_ended = true;
      break;
    }
  }
  stream.next += static_cast<std::size_t>(from - start);
  stream.count -= static_cast<std::size_t>(from - start);
  if (ctrl_z) {
    stream.count = 0;
    stream.at_end = true;
  }
  return line_ended;
}

}  // namespace

bool open_for_reading(DoorStream& stream, FileServices& files,
                      const char* name) {
  stream.direction = Direction::closed;
  const Handle handle = files.open_read(name);
  if (handle == kNoHandle) return false;
  const auto opened = files.state(handle);
  if (!opened) {
    files.close(handle);  // nothing was read
    return false;
  }
  start_stream(stream, files, handle, Direction::reading);
  stream.opened = *opened;
  stream.left = opened->length;
  return true;
}

bool create_for_writing(DoorStream& stream, FileServices& files,
                        const char* name, bool exists,
                        const DoorStream& input) {
  stream.direction = Direction::closed;
  // Whoever may not read the input must not read its copy either.
  const Handle like =
      input.direction == Direction::reading ? input.handle : kNoHandle;
  Opened output{exists ? kNoHandle : files.create(name, like), false};
  // Another run may have made the file since it was looked up.
  if (output.handle == kNoHandle) output = files.open_write(name);
  if (output.handle == kNoHandle) {
    stream.why = Reason::output_unopened;
    return false;
  }
  const Reason claim = output.device
                           ? Reason::written
                           : claim_output(files, output.handle, name, input);
  if (claim != Reason::written) {
    files.close(output.handle);  // nothing was written
    stream.why = claim;
    return false;
  }
  start_stream(stream, files, output.handle, Direction::writing);
  stream.name = name;
  stream.device = output.device;
  return true;
}

std::size_t read_line(DoorStream& stream, char* line, std::size_t size) {
  if (stream.direction != Direction::reading || size < 2) return 0;
  const std::size_t limit = size - 1;
  std::size_t stored = 0;
  while (stored < limit) {
    if (stream.count == 0) {
      if (!refill(stream)) break;
      continue;
    }
    char* to = line + stored;
    const bool line_ended = take_from_block(stream, to, limit - stored);
    stored = static_cast<std::size_t>(to - line);
    if (line_ended) break;
  }
  if (stream.failed || stored == 0) return 0;
  line[stored] = '\0';
  return stored;
}

void write_text(DoorStream& stream, std::string_view text) {
  if (stream.direction != Direction::writing) return;
  while (!text.empty()) {
    if (stream.pending == kStreamBufferSize) {
      write_out(stream);
      continue;
    }
    const std::size_t take =
        std::min(text.size(), kStreamBufferSize - stream.pending);
    append_expanded(stream, text.substr(0, take));
    stream.pending += take;
    text.remove_prefix(take);
  }
}

std::int16_t close_stream(DoorStream& stream) {
  if (stream.direction == Direction::closed) return -1;
  if (stream.direction == Direction::writing && stream.pending > 0) {
    write_out(stream);
  }
  // Checked while the file is still held: what another hand did to it
  // since the cut shows as a name that leads elsewhere or a wrong length.
  if (stream.direction == Direction::writing && !stream.failed &&
      !stream.device) {
    stream.failed = !stream.files->is_only_name(stream.name, stream.handle) ||
                    stream.files->length(stream.handle) != stream.written;
    if (stream.failed) stream.why = Reason::output_changed;
  }
  bool lost = stream.direction == Direction::writing && stream.failed;
  // An input changed after its last read, or rewritten in place at the same
  // length, shows in its length or stamp.
  if (stream.direction == Direction::reading && !stream.failed) {
    const auto now = stream.files->state(stream.handle);
    if (now != stream.opened) {
      stream.failed = lost = true;
      stream.why = now ? Reason::input_changed : Reason::read_failed;
    }
  }
  const bool closed = stream.files->close(stream.handle);
  if (!closed && !lost) stream.why = Reason::close_failed;
  stream.direction = Direction::closed;
  stream.handle = kNoHandle;
  stream.count = 0;
  return (closed && !lost) ? 0 : -1;
}

namespace {

// The length of the text at from: the bytes before its first one that is
// Ctrl-Z or below, CR and LF among them, scanned a word at a time. The byte
// after a block's last is zero, so the scan ends at the block's end at the
// latest; its words may reach past that byte, not past the buffer.
std::size_t text_length(const char* from) {
  // The first two words are looked at together, without a branch between
  // them: most door lines end in their first sixteen bytes.
  constexpr std::size_t kBits = 8 * sizeof(Word);
  const auto first = static_cast<std::size_t>(
      std::countr_zero(control_bytes(load_word(from))));
  const auto second = static_cast<std::size_t>(
      std::countr_zero(control_bytes(load_word(from + sizeof(Word)))));
  std::size_t at = first / 8 + (first == kBits ? second / 8 : 0);
  if (at < 2 * sizeof(Word)) return at;
  Word controls;
  while ((controls = control_bytes(load_word(from + at))) == 0) {
    at += sizeof(Word);
  }
  return at + static_cast<std::size_t>(std::countr_zero(controls) / 8);
}

// Copies size bytes a word at a time, the last word ending where the bytes
// do; fewer than a word's go one by one. Runs of door lines are short, and
// a call of the C library's memcpy costs more than such a copy.
void copy_bytes(char* to, const char* from, std::size_t size) {
  if (size < sizeof(Word)) {
    for (std::size_t at = 0; at < size; ++at) to[at] = from[at];
    return;
  }
  for (std::size_t at = 0; at + sizeof(Word) < size; at += sizeof(Word)) {
    store_word(to + at, load_word(from + at));
  }
  store_word(to + size - sizeof(Word), load_word(from + size - sizeof(Word)));
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Whether the line at line, whose text is at bytes long, is one that
// read_line would deliver whole, ending in its CR LF.
bool ends_whole(const char* line, std::size_t at) {
  return at < kLineBufferSize - 1 && line[at] == kCr && line[at + 1] == kLf;
}

// The state of a run of lines being copied, held apart from the streams,
// where the compiler need not reload it after every byte stored.
struct LineCopy {
  const char* line;  // the next line's start
  const char* run;   // where the lines not yet copied begin
  char* buffer;      // the output's
  char* to;          // where they go in it
  std::size_t room;  // bytes of text until a write-out

  void copy_to(const char* stop) {
    copy_bytes(to, run, static_cast<std::size_t>(stop - run));
    to += stop - run;
    run = stop;
  }
};

// Copies the lines from copy.line on while they end whole in the block,
// and stops at the first other line, or when the output is lost. Returns
// the length of the text of the line it stopped at.
std::size_t copy_block(LineCopy& copy, DoorStream& out, std::string_view with,
                       std::size_t shortest,
                       bool (*replaced)(std::string_view)) {
  for (;;) {
    const std::size_t at = text_length(copy.line);
    if (!ends_whole(copy.line, at)) return at;
    const char* const next = copy.line + at + 2;
    // Both tests are made, so that one branch decides on them.
    const bool asked = (at >= shortest) & is_digit(copy.line[0]);
    if (asked && replaced({copy.line, at})) {
      // A write-out due within the forced line is left to write_text.
      if (with.size() + 1 > copy.room) return at;
      copy.copy_to(copy.line);
      copy_bytes(copy.to, with.data(), with.size());
      copy.to += with.size();
      *copy.to++ = kCr;
      *copy.to++ = kLf;
      copy.room -= with.size() + 1;
      copy.line = copy.run = next;
      continue;
    }
    if (at + 1 > copy.room) {
      // The line's first bytes, all text, fill the block that is due, as
      // write_text would split it too; the rest starts the next block.
      copy.copy_to(copy.line + copy.room);
      out.count = static_cast<std::size_t>(copy.to - copy.buffer);
      write_out(out);
      copy.to = copy.buffer;
      copy.room = kStreamBufferSize - (at + 1 - copy.room);
    } else {
      copy.room -= at + 1;
    }
    copy.line = next;
    if (out.failed) return at;
  }
}

}  // namespace

void copy_whole_lines(DoorStream& in, DoorStream& out, std::string_view with,
                      std::size_t shortest,
                      bool (*replaced)(std::string_view)) {
  if (in.direction != Direction::reading ||
      out.direction != Direction::writing || out.failed) {
    return;
  }
  // A block used up is taken in here, so that its first line comes too.
  if (in.count == 0 && !refill(in)) return;
  // Such a line is written as it stands, CR LF and all, so a run of them
  // goes out in one copy.
  char* const block = in.buffer.data();
  const char* block_end = block + in.next + in.count;
  LineCopy copy{block + in.next, block + in.next, out.buffer.data(),
                out.buffer.data() + out.count, kStreamBufferSize - out.pending};
  for (;;) {
    const std::size_t at = copy_block(copy, out, with, shortest, replaced);
    if (out.failed) break;
    // A short line cut off by the block's end, its CR perhaps with it, goes
    // on in the next block, read in after it; any other line, and one that
    // holds a Ctrl-Z, after which nothing is read, is left to read_line.
    // The zero byte after the block ends a line's scan there.
    const auto left = static_cast<std::size_t>(block_end - copy.line);
    const bool cut_off = at == left || (at + 1 == left && copy.line[at] == kCr);
    if (!cut_off || left >= kLineBufferSize - 1) break;
    copy.copy_to(copy.line);
    in.next = static_cast<std::size_t>(copy.line - block);
    in.count = left;
    const bool more = refill(in);
    copy.line = copy.run = block + in.next;
    block_end = copy.line + in.count;
    if (!more) break;
  }
  copy.copy_to(copy.line);
  in.next = static_cast<std::size_t>(copy.line - block);
  in.count = static_cast<std::size_t>(block_end - copy.line);
  out.count = static_cast<std::size_t>(copy.to - copy.buffer);
  out.pending = kStreamBufferSize - copy.room;
}

}  // namespace rewriter
