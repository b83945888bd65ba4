#include "rewriter/door_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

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
  stream.name = nullptr;
  stream.device = false;
  stream.written = 0;
}

// Takes the next block from the file. False when nothing more will come.
bool refill(DoorStream& stream) {
  if (stream.at_end) return false;
  IoResult got;
  do {
    got = stream.files->read(stream.handle, stream.buffer.data(),
                             kStreamBufferSize);
  } while (got.status == IoStatus::interrupted);
  if (got.status == IoStatus::refused) {
    stream.failed = true;
    stream.at_end = true;
    return false;
  }
  if (got.count == 0) {
    stream.at_end = true;
    return false;
  }
  // A Ctrl-Z in the block is met as the lines are read.
  stream.next = 0;
  stream.count = got.count;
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
    // A write that accepts nothing would repeat forever.
    if (put.status == IoStatus::refused || put.count == 0) {
      stream.failed = true;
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
// end on every host.
bool hold(FileServices& files, Handle handle) {
  for (int tries = 1;; ++tries) {
    const LockState state = files.try_lock(handle);
    if (state != LockState::busy) return state == LockState::held;
    if (tries == kLockTries) return false;
    files.pause();
  }
}

// Readies an open output for a fresh text: held against other runs, still
// the folder's own file under its name (a name swapped between the look-up
// and the open would lead the cut anywhere), known not to be the input
// under another name, and emptied, so that no stale content stays behind
// the new text. A device such as a printer port has neither a length to
// cut nor another run's text to mix in.
bool claim_output(FileServices& files, Handle output, const char* name,
                  const DoorStream& input) {
  if (!hold(files, output) || !files.is_only_name(name, output)) return false;
  if (input.direction != Direction::closed &&
      files.same_file(input.handle, output) != Sameness::different) {
    return false;
  }
  return files.cut_to_zero(output);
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
  start_stream(stream, files, handle, Direction::reading);
  return true;
}

bool create_for_writing(DoorStream& stream, FileServices& files,
                        const char* name, bool exists,
                        const DoorStream& input) {
  stream.direction = Direction::closed;
  Opened output{exists ? kNoHandle : files.create(name), false};
  // Another run may have made the file since it was looked up.
  if (output.handle == kNoHandle) output = files.open_write(name);
  if (output.handle == kNoHandle) return false;
  if (!output.device && !claim_output(files, output.handle, name, input)) {
    files.close(output.handle);  // nothing was written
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
  }
  const bool lost = stream.direction == Direction::writing && stream.failed;
  const bool closed = stream.files->close(stream.handle);
  stream.direction = Direction::closed;
  stream.handle = kNoHandle;
  stream.count = 0;
  return (closed && !lost) ? 0 : -1;
}

namespace {

// Where the line at from, with count bytes of the block left, ends in its
// only CR LF within room bytes: the length of its text, or nullopt when it
// holds another byte up to Ctrl-Z first, or does not end so in the block.
// Scanned a word at a time; words may reach past the block's bytes, not
// past its buffer.
std::optional<std::size_t> whole_line(const char* from, std::size_t count,
                                      std::size_t room) {
  room = std::min(count, room);
  std::size_t at = 0;
  while (at < room) {
    const Word controls = control_bytes(load_word(from + at));
    if (controls != 0) {
      at += static_cast<std::size_t>(std::countr_zero(controls) / 8);
      break;
    }
    at += sizeof(Word);
  }
  if (at < room && at + 1 < count && from[at] == kCr && from[at + 1] == kLf) {
    return at;
  }
  return std::nullopt;
}

}  // namespace

void copy_whole_lines(DoorStream& in, DoorStream& out, std::string_view with,
                      bool (*replaced)(std::string_view)) {
  if (in.direction != Direction::reading ||
      out.direction != Direction::writing || out.failed) {
    return;
  }
  // A block used up is taken in here, so that its first line comes too.
  if (in.count == 0 && !refill(in)) return;
  // The streams' counts are kept here meanwhile, where the compiler need
  // not reload them after every byte stored. Such a line is written as it
  // stands, CR LF and all, so a run of them goes out in one copy.
  const char* const block = in.buffer.data();
  std::size_t next = in.next;
  std::size_t count = in.count;
  char* const buffer = out.buffer.data();
  std::size_t used = out.count;
  std::size_t pending = out.pending;
  std::size_t run = next;  // where the lines not yet copied begin
  const auto copy_run = [&] {
    std::memcpy(buffer + used, block + run, next - run);
    used += next - run;
  };
  while (count > 0) {
    const auto at = whole_line(block + next, count, kLineBufferSize - 1);
    // A write-out comes due: the general path makes it.
    if (!at || *at + 1 > kStreamBufferSize - pending) break;
    const std::string_view text(block + next, *at);
    // Only a line that begins with a digit is asked about.
    const bool digit = !text.empty() && text[0] >= '0' && text[0] <= '9';
    if (digit && replaced(text)) {
      if (with.size() + 1 > kStreamBufferSize - pending) break;
      copy_run();
      std::memcpy(buffer + used, with.data(), with.size());
      used += with.size();
      buffer[used++] = kCr;
      buffer[used++] = kLf;
      pending += with.size() + 1;
      next += *at + 2;
      count -= *at + 2;
      run = next;
      continue;
    }
    pending += *at + 1;
    next += *at + 2;
    count -= *at + 2;
  }
  copy_run();
  in.next = next;
  in.count = count;
  out.count = used;
  out.pending = pending;
}

}  // namespace rewriter
