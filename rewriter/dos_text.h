// The DOS text form of the door files, and the one loop that turns the
// input into the output. Every CR is dropped, the first Ctrl-Z is the end
// for good, every LF is written as CR LF, and no other byte is touched. So
// a build on any host reads and writes the same bytes. Which lines are
// replaced, and by what, the loop asks of a rule.
#ifndef REWRITER_DOS_TEXT_H_
#define REWRITER_DOS_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "rewriter/file_services.h"
#include "rewriter/rate_rules.h"
#include "rewriter/run_reason.h"

namespace rewriter {

// The files are read and written in blocks of this many bytes of text.
inline constexpr std::size_t kBlockSize = 512;

// What both door files' streams keep. A stream whose open was refused has
// no handle: nothing is read or written, and closing it yields -1.
struct DoorStream {
  FileServices* files = nullptr;
  Handle handle = kNoHandle;
  // The file as its open found it; kept even for a file refused, so that
  // nothing is written into it.
  FileFacts opened{};
  // Whether the stream lost its file, and what lost it; kept after the
  // close, so that the run can still ask. Then what the host told of the
  // call it refused, where one decided why.
  bool failed = false;
  Reason why = Reason::written;
  HostError error{};
};

// The input door file. A file that gives more or fewer bytes than `left`,
// or has another length or modification time at the close, changed. Or it
// is no file at all, and reads on past its length.
struct InputStream : DoorStream {
  std::uint64_t left = 0;  // bytes still to come
  std::size_t count = 0;   // bytes of the block in buffer
  // One block, and a word more: text is scanned a machine word at a time,
  // which may look past the bytes read. Zeroed, so that it sees no garbage.
  std::array<char, kBlockSize + sizeof(std::uintptr_t)> buffer{};
};

// The output door file, under the name it was opened with. A device has no
// length and no name of its own to keep.
struct OutputStream : DoorStream {
  const char* name = nullptr;
  bool device = false;
  std::uint64_t written = 0;  // bytes the host took since the cut
  std::size_t count = 0;      // bytes in buffer, not yet written out
  // Room for a block of text that is all line feeds, each as CR LF, and for
  // the piece that follows it with its CR. A word more is for the copy a
  // word at a time.
  std::array<char, 2 * kBlockSize + kPieceSize + 1 + sizeof(std::uintptr_t)>
      buffer{};
};

// Reads the whole input, up to its end, a Ctrl-Z or a read error, and
// writes what it becomes, each line as the rule says, to the fresh output.
// Every write-out except the last holds a block of text, each CR LF counted
// once. A read error withholds the piece it cut short; a lost output ends
// the reading.
void translate(InputStream& in, OutputStream& out, const LineRule& rule);

// Hands the first `size` bytes of the output's buffer to the host until all
// are taken. After a failed write-out nothing more goes out, so that the
// file keeps a clean start of the text.
void write_out(OutputStream& out, std::size_t size);

}  // namespace rewriter

#endif  // REWRITER_DOS_TEXT_H_
