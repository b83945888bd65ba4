// Door file streams: the two door files read and written in DOS text form.
//
// Reading drops every CR and stops for good at the first Ctrl-Z; writing turns
// every LF into CR LF. No other byte is touched, so a build on any host reads
// and writes the same bytes.
#ifndef REWRITER_DOOR_STREAM_H_
#define REWRITER_DOOR_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rewriter/file_services.h"
#include "rewriter/run_reason.h"

namespace rewriter {

inline constexpr std::size_t kStreamBufferSize = 512;
inline constexpr std::size_t kLineBufferSize = 80;

enum class Direction { closed, reading, writing };

// One open door file. A stream whose open was refused stays closed: reading
// it yields nothing, writing to it does nothing, closing it yields -1.
struct DoorStream {
  FileServices* files = nullptr;
  Handle handle = kNoHandle;
  Direction direction = Direction::closed;
  // Reading: count bytes of the file not yet delivered, from buffer[next];
  // CRs are dropped as lines are read, and a Ctrl-Z met ends the reading.
  // Writing: count bytes ready for the file in buffer, every LF already
  // CR LF; they hold pending bytes of text, at most kStreamBufferSize.
  std::size_t next = 0;
  std::size_t count = 0;
  std::size_t pending = 0;
  bool at_end = false;  // reading: end of file, Ctrl-Z or a read error met
  // Writing: the name the file was opened under, and whether it is a
  // device, which has no length and no name of its own to keep.
  const char* name = nullptr;
  bool device = false;
  std::uint64_t written = 0;  // writing: bytes the host took since the cut
  // Reading: the file as the open found it, and how many of its bytes are
  // still to come. A file that gives more than its length, or ends sooner,
  // or whose length or stamp is not the same at the close, changed (or is
  // no file, but reads on past the length it states).
  FileState opened{};
  std::uint64_t left = 0;
  // A read error, an input that changed while it was read, or a write-out
  // that the host refused in whole or in part. It stays set after the
  // close, so that the run can still ask.
  bool failed = false;
  // What lost the output, whether in the open, a write-out or the close, or
  // what cut the reading short: a failed read or an input that changed
  // (or a failed close); written while nothing has.
  Reason why = Reason::written;
  // Writing: room for a full block of text that is all line feeds.
  // Reading: room for a short line carried over from the last block, the
  // next block and the zero byte after it. Zeroed, as lines are scanned a
  // word at a time, which may look past the bytes read.
  std::array<char, 2 * kStreamBufferSize> buffer{};
};

// Opens name for reading and takes note of its length and stamp. False,
// with stream left closed, on refusal or when the host would not tell them.
bool open_for_reading(DoorStream& stream, FileServices& files,
                      const char* name);

// Creates name, no more readable than the input it copies, or opens it
// when it exists (or appeared since the look-up that found it missing);
// then holds it for this run alone and empties it,
// unless it is a character device. False, with stream left closed and an
// existing file untouched, when the file cannot be opened or held, when
// name no longer leads to it alone (it was swapped since the open), when it
// is another name of the open input, whose content would go with it, or
// when it cannot be emptied; then stream.why says which. name must outlive
// the stream.
bool create_for_writing(DoorStream& stream, FileServices& files,
                        const char* name, bool exists, const DoorStream& input);

// Reads the next line text into line: up to and including the next LF, but
// at most size - 1 bytes, followed by a zero byte. Returns the number of
// bytes stored before that zero (zero bytes of the input count as data), or
// 0 at the end of the input and after a read error; then line is not a
// line text.
std::size_t read_line(DoorStream& stream, char* line, std::size_t size);

// The common case of a run in one loop: copies to out each line that lies
// whole in in's block at hand, ends in its only CR LF and holds no other
// byte up to Ctrl-Z, as most door lines do; a line of shortest bytes or
// more that begins with a digit and for which replaced is true is written
// as with (a line text without its LF) instead. To be called at a line
// start only; it stops at one too, where read_line takes over.
void copy_whole_lines(DoorStream& in, DoorStream& out, std::string_view with,
                      std::size_t shortest, bool (*replaced)(std::string_view));

// Appends text to the output. Once a write-out has failed, nothing more is
// written, so that the file keeps a clean prefix of the intended output.
void write_text(DoorStream& stream, std::string_view text);

// Writes out what is pending and closes the handle. 0 on success; -1 when
// the stream is not open, when the host refuses the close, when a reading
// stream's file is not as it was at the open (its length or stamp changed),
// or when a writing stream has lost any byte on the way: a write refused,
// or a file that is no longer its name's alone or does not hold exactly
// what was written, because another hand swapped, unlinked or cut it
// meanwhile. A writing stream's why then says which.
std::int16_t close_stream(DoorStream& stream);

}  // namespace rewriter

#endif  // REWRITER_DOOR_STREAM_H_
