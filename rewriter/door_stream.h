// Door file streams: the input door file read and the output written in
// DOS text form, and the one loop that turns the one into the other.
//
// The loop drops every CR, stops for good at the first Ctrl-Z and writes
// every LF as CR LF. No other byte is touched, so a build on any host reads
// and writes the same bytes. Which lines are replaced, and by what, it asks
// of a rule.
#ifndef REWRITER_DOOR_STREAM_H_
#define REWRITER_DOOR_STREAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rewriter/file_services.h"
#include "rewriter/run_reason.h"

namespace rewriter {

// The files are read and written in blocks of this many bytes of text.
inline constexpr std::size_t kBlockSize = 512;
// Lines are taken in pieces of at most this many bytes of text, their LF
// counted, not their CRs: a line is judged by its first piece, and a
// write-out falls due only once a piece has been read whole.
inline constexpr std::size_t kPieceSize = 79;

// The input door file. A stream whose open was refused has no handle:
// nothing is read from it, and closing it yields -1.
struct InputStream {
  FileServices* files = nullptr;
  Handle handle = kNoHandle;
  // The file as the open found it, and how many of its bytes are still to
  // come. A file that gives more than its length, or ends sooner, or whose
  // length or stamp is not the same at the close, changed (or is no file,
  // but reads on past the length it states).
  FileFacts opened{};
  std::uint64_t left = 0;
  // A read error or an input that changed while it was read, and which; it
  // stays set after the close, so that the run can still ask.
  bool failed = false;
  Reason why = Reason::written;
  // What the host told of the refused open or read, if one was refused.
  HostError error{};
  std::size_t count = 0;  // bytes of the block in buffer
  // One block, and a word more: text is scanned a machine word at a time,
  // which may look past the bytes read. Zeroed, so that it sees no garbage.
  std::array<char, kBlockSize + sizeof(std::uintptr_t)> buffer{};
};

// The output door file. A stream whose open was refused has no handle:
// nothing is written to it, and closing it yields -1.
struct OutputStream {
  FileServices* files = nullptr;
  Handle handle = kNoHandle;
  // The name it was opened under, and whether it is a device, which has no
  // length and no name of its own to keep.
  const char* name = nullptr;
  bool device = false;
  // What its open told: nothing identified for a file the run made.
  FileFacts opened{};
  // A write-out that the host refused in whole or in part. It stays set
  // after the close, so that the run can still ask.
  bool failed = false;
  // What lost the output, whether in the open, a write-out or the close;
  // written while nothing has.
  Reason why = Reason::written;
  // What the host told of the call it refused, where one decided why.
  HostError error{};
  std::uint64_t written = 0;  // bytes the host took since the cut
  std::size_t count = 0;      // bytes in buffer, not yet written out
  // A block of text that is all line feeds, each as CR LF, the piece that
  // follows it with its CR, and a word more for the word-wide copy.
  std::array<char, 2 * kBlockSize + kPieceSize + 1 + sizeof(std::uintptr_t)>
      buffer{};
};

// Opens name for reading and takes note of what the host told of it.
// False, with stream left closed, on refusal (then stream.error says what
// the host told) or when it is no file on a disk.
bool open_for_reading(InputStream& stream, FileServices& files,
                      const char* name);

// Creates name, no more readable than the input it copies, or opens it
// when it exists (or appeared since the look-up that found it missing);
// then holds it for this run alone and empties it, unless it is a
// character device. False, with stream left closed and an existing file
// untouched, when it may not be a door file, when it cannot be opened or
// held, when name no longer leads to it alone (it was swapped since the
// open), when it is another name of the open input, whose content would go
// with it, when some who may not read the input may read it, or when it
// cannot be emptied; then stream.why says which, and stream.error what the
// host told where it refused a call. name must outlive the stream.
bool create_for_writing(OutputStream& stream, FileServices& files,
                        const char* name, bool exists,
                        const InputStream& input);

// Whether two open files are one, by what their opens told. A host that
// tells no identity has no links, and there two names are two files.
bool one_file(const FileFacts& a, const FileFacts& b);

// Which lines are replaced. replaced is asked once a line's first piece is
// in, with that piece as it would be written (its CR LF at the end if the
// line ends within it); a true answer puts with, which ends with its only
// LF and is at most a piece long, in place of the whole line.
struct LineRule {
  bool (*replaced)(std::string_view first_piece);
  std::string_view with;
};

// Reads the whole input, up to its end, a Ctrl-Z or a read error, and
// writes to a freshly opened out what it becomes, each line as the rule
// says. Every write-out but the last holds exactly a block of text, each
// CR LF counting as one byte. A read error withholds the piece it cut
// short; a lost output ends the reading.
void translate(InputStream& in, OutputStream& out, const LineRule& rule);

// Closes the input. 0 on success; -1 when it is not open, when the host
// refuses the close, or when the file is not as it was at the open (its
// length or stamp changed), which sets failed and why as a read error
// would.
std::int16_t close_stream(InputStream& stream);

// Writes out what is left and closes the output. 0 on success; -1 when it
// is not open, when the host refuses the close, or when any byte was lost
// on the way: a write refused, or a file that is no longer its name's
// alone or does not hold exactly what was written, because another hand
// swapped, unlinked or cut it meanwhile. Then why says which.
std::int16_t close_stream(OutputStream& stream);

}  // namespace rewriter

#endif  // REWRITER_DOOR_STREAM_H_
