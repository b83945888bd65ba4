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

// The input door file. A stream whose open was refused has no handle:
// nothing is read from it, and closing it yields -1.
struct InputStream {
  FileServices* files = nullptr;
  Handle handle = kNoHandle;
  // The file as the open found it, and how many of its bytes are still to
  // come. A file that gives more or fewer, or has another length or
  // modification time at the close, changed. Or it is no file at all, and
  // reads on past its length.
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
  // Room for a block of text that is all line feeds, each as CR LF, and for
  // the piece that follows it with its CR. A word more is for the copy a
  // word at a time.
  std::array<char, 2 * kBlockSize + kPieceSize + 1 + sizeof(std::uintptr_t)>
      buffer{};
};

// Reads the whole input, up to its end, a Ctrl-Z or a read error. Writes
// what it becomes to the freshly opened output, each line as the rule says.
// Every write-out except the last holds exactly a block of text, each CR LF
// counting as one byte. A read error withholds the piece it cut short; a
// lost output ends the reading.
void translate(InputStream& in, OutputStream& out, const LineRule& rule);

// Hands the first `size` bytes of the output's buffer to the host until all
// are taken, short writes and interruptions resumed. After a failed
// write-out nothing more goes out, so that the file keeps a clean start of
// the text.
void write_out(OutputStream& out, std::size_t size);

}  // namespace rewriter

#endif  // REWRITER_DOS_TEXT_H_
