#include "rewriter/door_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/memory_file_services.h"

namespace tests {

using rewriter::close_stream;
using rewriter::create_for_writing;
using rewriter::InputStream;
using rewriter::kBlockSize;
using rewriter::kPieceSize;
using rewriter::LineRule;
using rewriter::open_for_reading;
using rewriter::OutputStream;
using rewriter::Reason;
using rewriter::translate;

namespace {

using Lines = std::vector<std::string>;

// What the rules of the tests below were asked, in turn.
Lines asked;

// Replaces no line.
bool keeps(std::string_view first_piece) {
  // The piece is only a view, so its bytes are copied; the record then does not depend on how long
  // the viewed bytes last.
  asked.emplace_back(first_piece);
  return false;
}

// Replaces each line that begins with #.
bool hashes(std::string_view first_piece) {
  asked.emplace_back(first_piece);
  return first_piece.starts_with('#');
}

// This text must never reach an output, since keeps replaces nothing; if it did, the comparison
// would show it.
constexpr LineRule kKeepAll{keeps, "unused\n"};
// The replacement ends in a plain LF and passes through the same translation as the rest, so the
// file gets "#\r\n".
constexpr LineRule kHashLines{hashes, "#\n"};

// Opens "out" as the run does, with no input open.
bool create_out(OutputStream& out, MemoryFileServices& files) {
  const bool exists = files.content("out").has_value();
  // The default InputStream stands for no open input, so there is no file that the output could
  // turn out to be.
  return create_for_writing(out, files, "out", exists, InputStream{});
}

// Translates "in" into a fresh file "out"; returns the output's close.
int translate_all(MemoryFileServices& files, const LineRule& rule = kKeepAll) {
  asked.clear();
  InputStream in;
  EXPECT_TRUE(open_for_reading(in, files, "in"));
  OutputStream out;
  EXPECT_TRUE(create_out(out, files));
  translate(in, out, rule);
  EXPECT_EQ(close_stream(in), 0);
  // The close writes out what is still pending, so its result also tells of writes that failed.
  return close_stream(out);
}

std::string translated(const std::string& input,
                       const LineRule& rule = kKeepAll) {
  MemoryFileServices files;
  files.files["in"].bytes = input;
  EXPECT_EQ(translate_all(files, rule), 0);
  // If the file is missing, the comparison fails with a readable text; reading an empty optional
  // would be undefined.
  return files.content("out").value_or("no output");
}

std::string repeat(char byte, std::size_t count) {
  // Not braced: braces would make a string of the two as characters.
  return std::string(count, byte);  // NOLINT(modernize-return-braced-init-list)
}

struct ReadCase {
  const char* what;
  std::string input;
  Lines asked;  // each line's first piece, as written
  std::string output;
};

// CRs are dropped, each LF is written as CR LF, and Ctrl-Z (0x1A) ends the input. The rule is
// asked once per line, with a first piece of at most 79 bytes in which the LF counts as one. So 78
// bytes and their LF fill a piece, while 79 bytes fill it alone: the rule then sees no line end,
// and the LF follows in the next piece.
TEST(DoorStreamTest, TranslatesDosText) {
  // Some literals are split after \x1a because C and D are hex digits and would become part of the
  // escape. Strings with a zero byte are given a length, 8 or 5, because without it they would end
  // at the zero.
  const ReadCase cases[] = {
      {"LF line ends", "AB\nCD\n", {"AB\r\n", "CD\r\n"}, "AB\r\nCD\r\n"},
      {"CR LF line ends", "AB\r\nCD\r\n", {"AB\r\n", "CD\r\n"}, "AB\r\nCD\r\n"},
      {"lone CR inside a line", "A\rB\r\n", {"AB\r\n"}, "AB\r\n"},
      {"CR alone ends no line", "AB\rCD\r", {"ABCD"}, "ABCD"},
      {"last byte a CR", "AB\r", {"AB"}, "AB"},
      {"Ctrl-Z between lines",
       "AB\r\n\x1a"
       "CD\r\n",
       {"AB\r\n"},
       "AB\r\n"},
      {"Ctrl-Z ends the input, not only its block",
       "AB\r\n\x1a" + repeat('C', 600) + "\r\n",
       {"AB\r\n"},
       "AB\r\n"},
      {"Ctrl-Z inside a line",
       "AB\x1a"
       "CD\r\n",
       {"AB"},
       "AB"},
      {"empty file", "", {}, ""},
      {"only Ctrl-Z", "\x1a", {}, ""},
      {"no line end at the end", "AB\r\nCD", {"AB\r\n", "CD"}, "AB\r\nCD"},
      {"zero bytes are data",
       std::string("A\0B\r\nC\r\n", 8),
       {std::string("A\0B\r\n", 5), "C\r\n"},
       std::string("A\0B\r\nC\r\n", 8)},
      {"other control bytes are data",
       "\t\x01\x19\x1b\r\n",
       {"\t\x01\x19\x1b\r\n"},
       "\t\x01\x19\x1b\r\n"},
      {"8-bit bytes",
       "\xff\x80\xe9\r\n",
       {"\xff\x80\xe9\r\n"},
       "\xff\x80\xe9\r\n"},
      {"empty lines", "\r\n\n", {"\r\n", "\r\n"}, "\r\n\r\n"},
      {"78 bytes fill a piece with their LF",
       repeat('A', 78) + "\r\n",
       {repeat('A', 78) + "\r\n"},
       repeat('A', 78) + "\r\n"},
      {"79 bytes leave the LF to the next piece",
       repeat('A', 79) + "\r\n",
       {repeat('A', 79)},
       repeat('A', 79) + "\r\n"},
      {"80 bytes",
       repeat('A', 80) + "\n",
       {repeat('A', 79)},
       repeat('A', 80) + "\r\n"},
      {"a long last line without LF",
       repeat('A', 160),
       {repeat('A', 79)},
       repeat('A', 160)},
      {"CRs do not count toward the 79",
       repeat('\r', 10) + repeat('A', 78) + "\r\n",
       {repeat('A', 78) + "\r\n"},
       repeat('A', 78) + "\r\n"},
      {"the line after a long one is asked about",
       repeat('A', 100) + "\r\nB\r\n",
       {repeat('A', 79), "B\r\n"},
       repeat('A', 100) + "\r\nB\r\n"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the check of asked, which this call clears and fills.
    EXPECT_EQ(translated(c.input), c.output);
    EXPECT_EQ(asked, c.asked);
  }
}

// The answer for the first piece holds for the whole line, so the rest of a replaced line is read
// and dropped up to its LF. In the row across a block's edge, # is at offset 452, so 59 of the 300
// B bytes lie in the first 512-byte block and 241 in the next. A Ctrl-Z in the dropped part still
// ends the input. In the last row # begins the second piece, which no rule is asked about.
TEST(DoorStreamTest, ReplacedLinesGoWhole) {
  struct Case {
    const char* what;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"a short line", "A\r\n#B\r\nC\r\n", "A\r\n#\r\nC\r\n"},
      {"a line of 79 bytes, its LF too", "#" + repeat('B', 78) + "\r\nC\r\n",
       "#\r\nC\r\n"},
      {"a long line across a block's edge",
       repeat('A', 450) + "\r\n#" + repeat('B', 300) + "\r\nC\r\n",
       repeat('A', 450) + "\r\n#\r\nC\r\n"},
      {"a last line gains a line end", "A\r\n#B", "A\r\n#\r\n"},
      {"a Ctrl-Z in the rest of a long one",
       "#" + repeat('B', 100) + "\x1a" + "C\r\n", "#\r\n"},
      {"# further on in a line is data", "A#\r\n" + repeat('A', 79) + "#\r\n",
       "A#\r\n" + repeat('A', 79) + "#\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(translated(c.input, kHashLines), c.output);
  }
}

TEST(DoorStreamTest, LinesAcrossBlockEdges) {
  // Lines of every length from 1 to 90 bytes, with CR LF ends falling on
  // every position around the 512-byte block edges.
  std::string input;
  Lines first_pieces;
  for (std::size_t length = 1; length <= 90; ++length) {
    // Neighbouring lengths get different letters, so a piece that is lost, repeated or put in the
    // wrong line shows up in the comparison.
    const std::string line =
        repeat(static_cast<char>('a' + length % 26), length) + "\r\n";
    input += line;
    // A line shorter than a piece is seen with its CR LF, hence length + 2: 78 bytes give 80
    // characters here, although the LF counts as one byte of the piece. From 79 bytes on, only the
    // first 79 are seen.
    first_pieces.push_back(
        line.substr(0, length < kPieceSize ? length + 2 : kPieceSize));
  }
  // The lengths add up to 4095 bytes and the 90 line ends to 180, so 4275 in all, just over eight
  // blocks of 512. The check keeps the test from passing on an input that crosses too few edges.
  ASSERT_GT(input.size(), 8 * kBlockSize);
  EXPECT_EQ(translated(input), input);
  EXPECT_EQ(asked, first_pieces);
}

// The Ctrl-Z is at offset 600, in the second block. The last line has no LF before it and gets
// none in the output.
TEST(DoorStreamTest, CtrlZEndsInputForGoodAcrossBlocks) {
  EXPECT_EQ(translated(repeat('A', 600) + "\x1a" + "more\r\n"),
            repeat('A', 600));
}

TEST(DoorStreamTest, WritesLfAsCrLfAndNothingElse) {
  EXPECT_EQ(translated("9600 BAUD,N,8,1\n"), "9600 BAUD,N,8,1\r\n");
  // A block of text that is all line feeds fills the buffer twice over.
  MemoryFileServices files;
  files.files["in"].bytes = repeat('\n', 1500);
  EXPECT_EQ(translate_all(files), 0);
  std::string doubled;
  for (int i = 0; i < 1500; ++i) doubled += "\r\n";
  EXPECT_EQ(files.content("out"), doubled);
  // The output gathers 512 bytes of text, counting an LF as one, and adds the CRs as it writes
  // them out. The 1500 LFs go out as 512, 512 and 476, doubled to 1024, 1024 and 952 bytes.
  EXPECT_EQ(files.writes, (std::vector<std::size_t>{1024, 1024, 952}));
}

TEST(DoorStreamTest, ReadErrorEndsInputAndWithholdsThatRead) {
  MemoryFileServices files;
  files.files["in"].bytes = "AB\r\n" + repeat('C', 600) + "\r\n";
  // The first read delivers 512 bytes: "AB\r\n" and 508 of the C bytes. Six pieces of 79 take 474
  // of these, and the remaining 34 belong to the seventh piece, which is withheld.
  files.refuse(Call::read, 2);
  InputStream in;
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  OutputStream out;
  ASSERT_TRUE(create_out(out, files));
  translate(in, out, kKeepAll);
  // The failure shows only in this flag. Both closes return 0, so a caller that looks at the
  // closes alone would take the shortened output for a complete one.
  EXPECT_TRUE(in.failed);
  EXPECT_EQ(close_stream(in), 0);
  EXPECT_EQ(close_stream(out), 0);
  // Six full pieces of C lie in the first block; the seventh crosses into
  // the refused second read and is not written.
  EXPECT_EQ(files.content("out"), "AB\r\n" + repeat('C', 6 * kPieceSize));
  // Never read again after the error.
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read), 2);
}

TEST(DoorStreamTest, InterruptedCallsAreResumed) {
  MemoryFileServices files;
  // 1002 bytes need more than one read and more than one write-out, so calls with an even nth do
  // occur.
  const std::string input = repeat('x', 1000) + "\r\n";
  files.files["in"].bytes = input;
  // An interrupted call has moved no data and must be made again; taken for an error, it would cut
  // the output short or fail the close.
  files.faults = [](const CallSite& site) {
    const bool io = site.call == Call::read || site.call == Call::write;
    return FaultAction{io && site.nth % 2 == 0 ? Fault::interrupt
                                               : Fault::none};
  };
  EXPECT_EQ(translate_all(files), 0);
  EXPECT_EQ(files.content("out"), input);
}

// After a short write, the stream must go on from the first byte not yet taken. The 705 bytes go
// out as 512 and then 193, so with 511 accepted the first of these needs two writes, of 511 bytes
// and of 1.
TEST(DoorStreamTest, ShortWritesAreFinished) {
  for (const std::size_t accepted : {1U, 2U, 7U, 511U, 1023U}) {
    SCOPED_TRACE(accepted);
    MemoryFileServices files;
    files.faults = [accepted](const CallSite& site) {
      return FaultAction{
          site.call == Call::write ? Fault::partial : Fault::none, accepted};
    };
    files.files["in"].bytes = repeat('y', 700) + "\nz\n";
    EXPECT_EQ(translate_all(files), 0);
    EXPECT_EQ(files.content("out"), repeat('y', 700) + "\r\nz\r\n");
  }
}

TEST(DoorStreamTest, AWriteThatTakesNothingFailsTheStream) {
  // Asked again, such a host could take nothing for ever.
  MemoryFileServices files;
  files.faults = [&files](const CallSite& site) {
    // The count includes the call at hand, so 1 means the first write. A second one would be taken
    // whole, but the stream must not make it.
    const bool first =
        site.call == Call::write &&
        std::count(files.calls.begin(), files.calls.end(), Call::write) == 1;
    return FaultAction{first ? Fault::partial : Fault::none, 0};
  };
  files.files["in"].bytes = "AB\n";
  EXPECT_EQ(translate_all(files), -1);
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::write), 1);
}

// The 600 bytes go out as 512 during translate and 88 at the close. If the first write fails, the
// file keeps only what that write took, 0 or 100 bytes; if the second is refused, it keeps the 512
// already written. In each case the close returns -1, even when the failure came earlier, and
// still gives up the handle.
TEST(DoorStreamTest, RefusedWriteOutsKeepAPrefixAndFailTheClose) {
  struct Case {
    const char* what;
    Fault fault;
    std::size_t accepted;  // by a partial write
    int failing_write;     // counted from 1
    std::size_t expected_size;
  };
  const Case cases[] = {
      {"first write-out refused", Fault::refuse, 0, 1, 0},
      {"first write-out taken in part", Fault::partial, 100, 1, 100},
      {"a write that takes nothing", Fault::partial, 0, 1, 0},
      {"the write-out at the close refused", Fault::refuse, 0, 2, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    int writes = 0;
    files.faults = [&writes, &c](const CallSite& site) {
      if (site.call != Call::write) return FaultAction{};
      ++writes;
      if (writes == c.failing_write) return FaultAction{c.fault, c.accepted};
      // What follows a partial write is refused, as on a full disk.
      return FaultAction{writes > c.failing_write ? Fault::refuse
                                                  : Fault::none};
    };
    files.files["in"].bytes = repeat('w', 600);
    EXPECT_EQ(translate_all(files), -1);
    EXPECT_EQ(files.content("out"), repeat('w', c.expected_size));
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(DoorStreamTest, FullDiskAtTheClose) {
  MemoryFileServices files;
  files.files["in"].bytes = "COM1\n2400 BAUD,N,8,1\n";
  // The disk also holds the input, 21 bytes, so 10 are left for the output: the six of "COM1\r\n"
  // and then "2400". The text is too short to be written before the close, which is therefore the
  // first to see the full disk.
  files.capacity = files.files["in"].bytes.size() + 10;
  EXPECT_EQ(translate_all(files), -1);
  EXPECT_EQ(files.content("out"), "COM1\r\n2400");
}

TEST(DoorStreamTest, CloseResults) {
  MemoryFileServices files;
  files.files["in"].bytes = "x";
  InputStream in;
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  EXPECT_EQ(close_stream(in), 0);
  EXPECT_EQ(close_stream(in), -1);  // a second close

  files.refuse(Call::close);
  // The same stream object can be opened again after its close.
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  // A failed close is reported, but the handle counts as given up all the same.
  EXPECT_EQ(close_stream(in), -1);
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(DoorStreamTest, StreamThatNeverOpenedDoesNothing) {
  MemoryFileServices files;
  InputStream in;
  OutputStream out;
  EXPECT_FALSE(open_for_reading(in, files, "missing"));
  // Setting the flag through [] also makes the file exist, so create_out opens it as an existing
  // file rather than trying to create it.
  files.files["out"].read_only = true;
  EXPECT_FALSE(create_out(out, files));
  translate(in, out, kKeepAll);
  EXPECT_EQ(close_stream(in), -1);
  EXPECT_EQ(close_stream(out), -1);
  // Nothing after the open but the close of what it opened.
  ASSERT_GE(files.calls.size(), 2U);
  // These being the last two calls shows that translate and both close_stream calls made none:
  // streams that did not open reach no file.
  EXPECT_EQ(files.calls[files.calls.size() - 2], Call::open_write);
  EXPECT_EQ(files.calls.back(), Call::close);
}

TEST(DoorStreamTest, CreateForWriting) {
  struct Case {
    const char* what;
    std::optional<MemoryFile> existing;
    bool opens;
    std::optional<std::string> content_after_open;
  };
  MemoryFile old{"old content\r\n"};
  MemoryFile read_only{"keep me\r\n", true};
  MemoryFile folder{"", false, true};
  MemoryFile device{"printed before\r\n", false, false, true};
  const Case cases[] = {
      {"new file", std::nullopt, true, ""},
      {"existing file is emptied", old, true, ""},
      {"read-only file is left alone", read_only, false, "keep me\r\n"},
      {"a folder cannot be written", folder, false, ""},
      {"a device is not cut", device, true, "printed before\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    if (c.existing) files.files["out"] = *c.existing;
    OutputStream out;
    EXPECT_EQ(create_out(out, files), c.opens);
    EXPECT_EQ(files.content("out"), c.content_after_open);
    EXPECT_EQ(close_stream(out), c.opens ? 0 : -1);
    EXPECT_EQ(files.open_handles(), 0);
  }
  // A file with a second name, which may stand anywhere, even outside the
  // folder.
  MemoryFileServices files;
  files.files["out"].bytes = "keep";
  files.aliases["elsewhere"] = {"out", false};
  OutputStream out;
  EXPECT_FALSE(create_out(out, files));
  EXPECT_EQ(out.why, Reason::output_not_own);
  EXPECT_EQ(files.content("out"), "keep");
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(DoorStreamTest, WhereNamesCanMoveTheNameIsLookedAtThriceBeforeTheCut) {
  // The calls from the lock to the cut, and at the close; then a file put
  // over the name just before each look or barrier before the cut, as a
  // rename under way would end there, which must be seen whichever it
  // meets.
  struct Case {
    bool names_move;
    std::vector<Call> claim;
  };
  const Case cases[] = {
      {false, {Call::try_lock, Call::look, Call::truncate}},
      {true,
       {Call::try_lock, Call::look, Call::wait_out_renames, Call::look,
        Call::wait_out_renames, Call::look, Call::truncate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names_move);
    MemoryFileServices files;
    files.names_move = c.names_move;
    files.files["out"].bytes = "stale\r\n";
    OutputStream out;
    ASSERT_TRUE(create_out(out, files));
    const auto lock =
        std::find(files.calls.begin(), files.calls.end(), Call::try_lock);
    EXPECT_EQ(std::vector<Call>(lock, files.calls.end()), c.claim);
    files.calls.clear();
    EXPECT_EQ(close_stream(out), 0);
    EXPECT_EQ(files.calls, (std::vector<Call>{Call::look, Call::close}));
    const int steps = c.names_move ? 5 : 1;
    for (int swap_at = 1; swap_at <= steps; ++swap_at) {
      SCOPED_TRACE(swap_at);
      MemoryFileServices swapped;
      swapped.names_move = c.names_move;
      swapped.files["out"].bytes = "stale\r\n";
      swapped.files["precious"].bytes = "keep";
      int seen = 0;
      swapped.meanwhile = [&](Call call) {
        if ((call == Call::look || call == Call::wait_out_renames) &&
            ++seen == swap_at) {
          swapped.aliases["elsewhere"] = {"precious", false};
          swapped.rename("precious", "out");
        }
      };
      OutputStream lost;
      EXPECT_FALSE(create_out(lost, swapped));
      EXPECT_EQ(lost.why, Reason::output_not_own);
      EXPECT_EQ(swapped.content("elsewhere"), "keep");
      EXPECT_EQ(swapped.open_handles(), 0);
    }
  }
}

TEST(DoorStreamTest, CreateForWritingRefusals) {
  // Each call of the open refused in turn, with an existing output and an
  // open input.
  const Call refused[] = {Call::open_write, Call::try_lock, Call::look,
                          Call::truncate};
  for (Call call : refused) {
    SCOPED_TRACE(static_cast<int>(call));
    MemoryFileServices files;
    files.files["in"].bytes = "input\r\n";
    files.files["out"].bytes = "stale\r\n";
    InputStream in;
    ASSERT_TRUE(open_for_reading(in, files, "in"));
    files.refuse(call);
    OutputStream out;
    EXPECT_FALSE(create_for_writing(out, files, "out", true, in));
    if (call != Call::truncate) {
      EXPECT_EQ(files.content("out"), "stale\r\n");
    }
    close_stream(in);
    EXPECT_EQ(files.open_handles(), 0);
  }
  MemoryFileServices files;
  files.refuse(Call::create);
  OutputStream out;
  EXPECT_FALSE(create_out(out, files));
  EXPECT_EQ(files.content("out"), std::nullopt);
}

// Two files are the same only if both volume and number agree. Both have number 7 here; in the
// first round the volume matches the one the input has by default, so the output is refused as the
// input itself. In the second round the volume is 2 and the open succeeds.
TEST(DoorStreamTest, FilesAreToldApartByVolumeAndNumber) {
  // As after a mount over the folder: the output's number on another
  // volume is another file.
  for (const std::uint64_t volume : {1U, 2U}) {
    SCOPED_TRACE(volume);
    MemoryFileServices files;
    files.files["in"] = {"input\r\n"};
    files.files["in"].number = 7;
    files.files["out"] = {"old\r\n"};
    files.files["out"].number = 7;
    files.files["out"].volume = volume;
    InputStream in;
    ASSERT_TRUE(open_for_reading(in, files, "in"));
    OutputStream out;
    EXPECT_EQ(create_for_writing(out, files, "out", true, in), volume != 1);
    if (volume == 1) {
      EXPECT_EQ(out.why, Reason::output_is_input);
    }
    close_stream(out);
    close_stream(in);
  }
}

TEST(DoorStreamTest, OutputThatIsTheInputUnderAnotherName) {
  struct Case {
    const char* what;
    std::map<std::string, Alias> aliases;
  };
  // Each alias maps a name to its target and to whether the link is symbolic; false means a hard
  // link.
  const Case cases[] = {
      {"the input a symbolic link to the output", {{"in", {"out", true}}}},
      {"the output a symbolic link to the input", {{"out", {"in", true}}}},
      {"the output a hard link to the input", {{"out", {"in", false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    // The bytes belong under the name that is not an alias: if "in" is a link, the file itself is
    // "out".
    const std::string real = c.aliases.contains("in") ? "out" : "in";
    files.files[real].bytes = "the caller's door file\r\n";
    files.aliases = c.aliases;
    InputStream in;
    ASSERT_TRUE(open_for_reading(in, files, "in"));
    OutputStream out;
    EXPECT_FALSE(create_for_writing(out, files, "out", true, in));
    // The identity must be checked before the output is emptied; the other way round, the input's
    // text would be gone before it was read.
    EXPECT_EQ(files.content("in"), "the caller's door file\r\n");
    close_stream(in);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// The look-up and the open are separate steps, so a file can appear between them. The open must
// then take the existing file instead of failing.
TEST(DoorStreamTest, OutputMadeByAnotherRunSinceTheLookUpIsOpened) {
  MemoryFileServices files;
  files.files["out"].bytes = "the other run's text\r\n";
  files.files["in"].bytes = "mine\n";
  InputStream in;
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  OutputStream out;
  // Looked up as missing, but there now.
  ASSERT_TRUE(create_for_writing(out, files, "out", false, in));
  translate(in, out, kKeepAll);
  EXPECT_EQ(close_stream(in), 0);
  EXPECT_EQ(close_stream(out), 0);
  // The old text is longer than the new, so any of it left behind by an open without the cut would
  // show after "mine\r\n".
  EXPECT_EQ(files.content("out"), "mine\r\n");
}

TEST(DoorStreamTest, AnOutputReadableBeyondItsInputIsLeftAlone) {
  // Whoever may read the old output must be able to read the input: its
  // owner, who may always change its mode, its group and everyone, as its
  // mode bits let them. The run's own user (5 here) and the superuser read
  // the input anyway.
  struct Case {
    const char* what;
    std::uint32_t input_mode, input_owner, input_group;
    std::uint32_t output_mode, output_owner, output_group;
    bool refused;
  };
  const Case cases[] = {
      {"alike", 0600, 1, 1, 0600, 1, 1, false},
      {"less readable", 0644, 1, 1, 0600, 1, 1, false},
      {"everyone reads the output", 0600, 1, 1, 0604, 1, 1, true},
      {"everyone reads both", 0604, 1, 1, 0644, 7, 7, false},
      {"its group reads the output", 0600, 1, 1, 0640, 1, 1, true},
      {"the same group reads both", 0640, 1, 1, 0640, 1, 1, false},
      {"another group reads the output", 0640, 1, 1, 0640, 1, 2, true},
      {"another owner", 0600, 1, 1, 0600, 2, 1, true},
      {"another owner, not even reading it", 0600, 1, 1, 0000, 2, 1, true},
      {"owned by the run's own user", 0600, 1, 1, 0600, 5, 1, false},
      {"owned by the superuser", 0600, 1, 1, 0600, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    files.readers_of_all = {0, 5};
    files.files["in"] = {"secret\r\n"};
    files.files["in"].permissions = c.input_mode;
    files.files["in"].owner = c.input_owner;
    files.files["in"].group = c.input_group;
    files.files["out"] = {"old\r\n"};
    files.files["out"].permissions = c.output_mode;
    files.files["out"].owner = c.output_owner;
    files.files["out"].group = c.output_group;
    InputStream in;
    ASSERT_TRUE(open_for_reading(in, files, "in"));
    OutputStream out;
    EXPECT_EQ(create_for_writing(out, files, "out", true, in), !c.refused);
    if (c.refused) {
      EXPECT_EQ(out.why, Reason::output_readable);
      EXPECT_EQ(files.content("out"), "old\r\n");
    }
    close_stream(out);
    close_stream(in);
    EXPECT_EQ(files.open_handles(), 0);
  }
  // Without an input there is nothing to copy: the old output is emptied.
  MemoryFileServices files;
  files.files["out"] = {"old\r\n"};
  files.files["out"].permissions = 0644;
  OutputStream out;
  EXPECT_TRUE(create_out(out, files));
  EXPECT_EQ(close_stream(out), 0);
  EXPECT_EQ(files.content("out"), "");
}

TEST(DoorStreamTest, ADeviceThatTakesNothingFailsAsStalled) {
  MemoryFileServices files;
  files.faults = [](const CallSite& site) {
    return FaultAction{site.call == Call::write ? Fault::stall : Fault::none};
  };
  files.files["in"].bytes = "AB\n";
  InputStream in;
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  OutputStream out;
  ASSERT_TRUE(create_out(out, files));
  translate(in, out, kKeepAll);
  EXPECT_EQ(close_stream(in), 0);
  EXPECT_EQ(close_stream(out), -1);
  EXPECT_EQ(out.why, Reason::output_stalled);
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::write), 1);
}

}  // namespace
}  // namespace tests
