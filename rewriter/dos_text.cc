#include "rewriter/dos_text.h"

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

// The high bit of each byte of `word` that is Ctrl-Z or below, CR and LF
// among them; 0 if none is. The first such byte is marked for sure. A
// borrow may mark some later ones too.
constexpr Word control_bytes(Word word) {
  return (word - kEveryByte * (kCtrlZ + 1)) & ~word & kHighBits;
}

// Copies text bytes up to the first other byte, or until the copy reaches
// `full`, and moves both pointers past them; true when it reached `full`.
// Whole words are copied, into buffers with room for the last one.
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

char* end_line(char* to) {  // a DOS line end
  to[0] = kCr;
  to[1] = kLf;
  return to + 2;
}

// Reads the next block of the input into its buffer, followed there by a
// zero byte, which stops a scan at the block's end. False at the end of the
// file and after a refused read, when nothing more will come. Near the end,
// a read asks for one byte more than is left. A file that gives it grew, or
// reads on past its stated length (/proc/self/pagemap). One that ends
// before that length was cut.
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
    // nothing. One that still has the length and modification time of the
    // open neither grew nor was cut: it is a pseudo-file. (/proc/self/status
    // reads on, /proc/self/mem refuses.)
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

// Writes out the first block of text in the buffer, moves the `excess`
// bytes after it, up to `to`, to the front, and returns where they end.
// translate()'s invariant keeps them within the last piece.
char* write_block(OutputStream& out, char* to, std::size_t excess) {
  char* const cut = to - excess - (to[-1] == kLf);
  write_out(out, static_cast<std::size_t>(cut - out.buffer.data()));
  return std::copy(cut, to, out.buffer.data());
}

// How a piece ended: full, at its line's end, or at the input's end.
enum class PieceEnd { full, line, input };

// Takes the next piece of a line into the output at `to`, its line end as
// CR LF, and moves both pointers past it. Every CR is dropped, nothing is
// taken after a Ctrl-Z, and a piece cut short by a read error is withheld.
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

}  // namespace

void write_out(OutputStream& out, std::size_t size) {
  const char* bytes = out.buffer.data();
  if (out.failed) size = 0;
  while (size > 0) {
    const IoResult put = out.files->write(out.handle, bytes, size);
    if (put.status == IoStatus::interrupted) continue;
    if (!took_some(put, size)) {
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

void translate(InputStream& in, OutputStream& out, const LineRule& rule) {
  if (in.handle == kNoHandle || out.handle == kNoHandle) return;
  // The next byte of the block at hand; there is none before the first
  // read.
  const char* from = in.buffer.data();
  in.count = 0;
  in.buffer[0] = '\0';
  // The output goes straight into its stream's buffer: pending bytes of
  // text, each LF with its CR, then the piece being taken. The loop's
  // invariant has two halves. At a piece's start, `pending` is at most a
  // block. A piece, a replaced line's too, holds at most one LF: its last
  // byte, after its CR. So the excess over a block lies in the last piece,
  // and is cut clear of a CR LF.
  char* piece = out.buffer.data();
  char* to = piece;
  std::size_t pending = 0;
  enum class Line { start, kept, replaced } line = Line::start;
  for (;;) {
    const PieceEnd end = take_piece(in, from, piece, to);
    if (end == PieceEnd::input && to == piece) break;
    // Each byte of the piece is a byte of text, except the CR of a line end.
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

}  // namespace rewriter
