#include "rewriter/door_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/memory_file_services.h"

namespace rewriter {
namespace {

using Lines = std::vector<std::string>;

Lines read_all(MemoryFileServices& files, const char* name = "in") {
  DoorStream in;
  EXPECT_TRUE(open_for_reading(in, files, name));
  Lines lines;
  char line[kLineBufferSize];
  while (const std::size_t size = read_line(in, line, sizeof line)) {
    EXPECT_EQ(line[size], '\0');
    lines.emplace_back(line, size);
  }
  EXPECT_EQ(close_stream(in), 0);
  return lines;
}

Lines read_all(const std::string& input) {
  MemoryFileServices files;
  files.files["in"].bytes = input;
  return read_all(files);
}

// Opens "out" as the run does, with no input open.
bool create_out(DoorStream& out, MemoryFileServices& files) {
  const bool exists = files.content("out").has_value();
  return create_for_writing(out, files, "out", exists, DoorStream{});
}

// Writes texts to a fresh file "out"; returns the close's result.
int write_all(MemoryFileServices& files, const Lines& texts) {
  DoorStream out;
  EXPECT_TRUE(create_out(out, files));
  for (const std::string& text : texts) write_text(out, text);
  return close_stream(out);
}

std::string written(const Lines& texts) {
  MemoryFileServices files;
  EXPECT_EQ(write_all(files, texts), 0);
  return *files.content("out");
}

std::string repeat(char byte, std::size_t count) {
  return std::string(count, byte);
}

struct ReadCase {
  const char* what;
  std::string input;
  Lines lines;
  std::string output;  // the lines written back
};

TEST(DoorStreamTest, ReadsDosTextAndWritesItBack) {
  const std::string A = "A";
  const ReadCase cases[] = {
      {"LF line ends", "AB\nCD\n", {"AB\n", "CD\n"}, "AB\r\nCD\r\n"},
      {"CR LF line ends", "AB\r\nCD\r\n", {"AB\n", "CD\n"}, "AB\r\nCD\r\n"},
      {"lone CR inside a line", "A\rB\r\n", {"AB\n"}, "AB\r\n"},
      {"CR alone ends no line", "AB\rCD\r", {"ABCD"}, "ABCD"},
      {"last byte a CR", "AB\r", {"AB"}, "AB"},
      {"Ctrl-Z between lines",
       "AB\r\n\x1a"
       "CD\r\n",
       {"AB\n"},
       "AB\r\n"},
      {"Ctrl-Z ends the input, not only its block",
       "AB\r\n\x1a" + repeat('C', 600) + "\r\n",
       {"AB\n"},
       "AB\r\n"},
      {"Ctrl-Z inside a line",
       "AB\x1a"
       "CD\r\n",
       {"AB"},
       "AB"},
      {"empty file", "", {}, ""},
      {"only Ctrl-Z", "\x1a", {}, ""},
      {"no line end at the end", "AB\r\nCD", {"AB\n", "CD"}, "AB\r\nCD"},
      {"zero bytes are data",
       std::string("A\0B\r\nC\r\n", 8),
       {std::string("A\0B\n", 4), "C\n"},
       std::string("A\0B\r\nC\r\n", 8)},
      {"8-bit bytes",
       "\xff\x80\xe9\r\n",
       {"\xff\x80\xe9\n"},
       "\xff\x80\xe9\r\n"},
      {"empty lines", "\r\n\n", {"\n", "\n"}, "\r\n\r\n"},
      {"78 bytes fill the buffer with their LF",
       repeat('A', 78) + "\r\n",
       {repeat('A', 78) + "\n"},
       repeat('A', 78) + "\r\n"},
      {"79 bytes leave the LF alone",
       repeat('A', 79) + "\r\n",
       {repeat('A', 79), "\n"},
       repeat('A', 79) + "\r\n"},
      {"80 bytes",
       repeat('A', 80) + "\n",
       {repeat('A', 79), "A\n"},
       repeat('A', 80) + "\r\n"},
      {"100 bytes in two pieces",
       repeat('A', 100) + "\r\n",
       {repeat('A', 79), repeat('A', 21) + "\n"},
       repeat('A', 100) + "\r\n"},
      {"a long last line without LF",
       repeat('A', 160),
       {repeat('A', 79), repeat('A', 79), "AA"},
       repeat('A', 160)},
      {"CRs do not count toward the 79",
       repeat('\r', 10) + repeat('A', 78) + "\r\n",
       {repeat('A', 78) + "\n"},
       repeat('A', 78) + "\r\n"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Lines lines = read_all(c.input);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(written(lines), c.output);
  }
}

TEST(DoorStreamTest, LinesAcrossBlockEdges) {
  // Lines of every length from 1 to 90 bytes, with CR LF ends falling on
  // every position around the 512-byte block edges.
  std::string input;
  std::string expected;
  for (std::size_t length = 1; length <= 90; ++length) {
    input += repeat('a' + static_cast<char>(length % 26), length) + "\r\n";
    expected += repeat('a' + static_cast<char>(length % 26), length) + "\r\n";
  }
  ASSERT_GT(input.size(), 8 * kStreamBufferSize);
  const Lines lines = read_all(input);
  EXPECT_EQ(written(lines), expected);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79U);
}

TEST(DoorStreamTest, CtrlZEndsInputForGoodAcrossBlocks) {
  std::string input = repeat('A', 600) + "\x1a" + "more\r\n";
  const Lines lines = read_all(input);
  std::string joined;
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(joined, repeat('A', 600));
}

TEST(DoorStreamTest, WritesLfAsCrLfAndNothingElse) {
  EXPECT_EQ(written({"9600 BAUD,N,8,1\n"}), "9600 BAUD,N,8,1\r\n");
  EXPECT_EQ(written({"A\r\n"}), "A\r\r\n");
  EXPECT_EQ(written({""}), "");
  EXPECT_EQ(written({}), "");
  EXPECT_EQ(written({"\x1a"}), "\x1a");
  const std::string many = repeat('\n', 1500);
  std::string doubled;
  for (int i = 0; i < 1500; ++i) doubled += "\r\n";
  EXPECT_EQ(written({many}), doubled);
}

TEST(DoorStreamTest, ReadErrorEndsInputAndWithholdsThatRead) {
  MemoryFileServices files;
  files.files["in"].bytes = "AB\r\n" + repeat('C', 600) + "\r\n";
  files.refuse(Call::read, 2);
  DoorStream in;
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  char line[kLineBufferSize];
  std::size_t size = read_line(in, line, sizeof line);
  EXPECT_EQ(std::string(line, size), "AB\n");
  // Six full pieces of C lie in the first block; the seventh crosses into
  // the refused second read and is not delivered.
  for (int i = 0; i < 6; ++i) {
    size = read_line(in, line, sizeof line);
    EXPECT_EQ(std::string(line, size), repeat('C', 79));
  }
  EXPECT_EQ(read_line(in, line, sizeof line), 0U);
  EXPECT_EQ(read_line(in, line, sizeof line), 0U);
  EXPECT_TRUE(in.failed);
  // Never read again after the error.
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::read), 2);
  EXPECT_EQ(close_stream(in), 0);
}

TEST(DoorStreamTest, InterruptedCallsAreResumed) {
  MemoryFileServices files;
  const std::string input = repeat('x', 1000) + "\r\n";
  files.files["in"].bytes = input;
  files.faults = [](const CallSite& site) {
    const bool io = site.call == Call::read || site.call == Call::write;
    return FaultAction{io && site.nth % 2 == 0 ? Fault::interrupt
                                               : Fault::none};
  };
  const Lines lines = read_all(files);
  EXPECT_EQ(write_all(files, lines), 0);
  EXPECT_EQ(files.content("out"), input);
}

TEST(DoorStreamTest, ShortWritesAreFinished) {
  for (const std::size_t accepted : {1U, 2U, 7U, 511U, 1023U}) {
    SCOPED_TRACE(accepted);
    MemoryFileServices files;
    files.faults = [accepted](const CallSite& site) {
      return FaultAction{
          site.call == Call::write ? Fault::partial : Fault::none, accepted};
    };
    EXPECT_EQ(write_all(files, {repeat('y', 700) + "\n", "z\n"}), 0);
    EXPECT_EQ(files.content("out"), repeat('y', 700) + "\r\nz\r\n");
  }
}

TEST(DoorStreamTest, AWriteThatTakesNothingFailsTheStream) {
  // Asked again, such a host could take nothing for ever.
  MemoryFileServices files;
  files.faults = [&files](const CallSite& site) {
    const bool first =
        site.call == Call::write &&
        std::count(files.calls.begin(), files.calls.end(), Call::write) == 1;
    return FaultAction{first ? Fault::partial : Fault::none, 0};
  };
  EXPECT_EQ(write_all(files, {"AB\n"}), -1);
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), Call::write), 1);
}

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
    EXPECT_EQ(write_all(files, {repeat('w', 600)}), -1);
    EXPECT_EQ(files.content("out"), repeat('w', c.expected_size));
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(DoorStreamTest, FullDiskAtTheClose) {
  MemoryFileServices files;
  files.capacity = 10;
  EXPECT_EQ(write_all(files, {"COM1\n2400 BAUD,N,8,1\n"}), -1);
  EXPECT_EQ(files.content("out"), "COM1\r\n2400");
}

TEST(DoorStreamTest, CloseResults) {
  MemoryFileServices files;
  files.files["in"].bytes = "x";
  DoorStream in;
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  EXPECT_EQ(close_stream(in), 0);
  EXPECT_EQ(close_stream(in), -1);  // a second close

  files.refuse(Call::close);
  ASSERT_TRUE(open_for_reading(in, files, "in"));
  EXPECT_EQ(close_stream(in), -1);
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(DoorStreamTest, StreamThatNeverOpenedDoesNothing) {
  MemoryFileServices files;
  DoorStream in;
  DoorStream out;
  EXPECT_FALSE(open_for_reading(in, files, "missing"));
  files.files["out"].read_only = true;
  EXPECT_FALSE(create_out(out, files));
  char line[kLineBufferSize] = "untouched";
  EXPECT_EQ(read_line(in, line, sizeof line), 0U);
  EXPECT_STREQ(line, "untouched");
  write_text(out, "text\n");
  EXPECT_EQ(close_stream(in), -1);
  EXPECT_EQ(close_stream(out), -1);
  EXPECT_EQ(files.calls.back(), Call::open_write);  // nothing after the open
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
    DoorStream out;
    EXPECT_EQ(create_out(out, files), c.opens);
    EXPECT_EQ(files.content("out"), c.content_after_open);
    EXPECT_EQ(close_stream(out), c.opens ? 0 : -1);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(DoorStreamTest, CreateForWritingRefusals) {
  // Each call of the open refused in turn, with an existing output and an
  // open input.
  const Call refused[] = {Call::open_write, Call::try_lock, Call::same_file,
                          Call::cut_to_zero};
  for (Call call : refused) {
    SCOPED_TRACE(static_cast<int>(call));
    MemoryFileServices files;
    files.files["in"].bytes = "input\r\n";
    files.files["out"].bytes = "stale\r\n";
    DoorStream in;
    ASSERT_TRUE(open_for_reading(in, files, "in"));
    files.refuse(call);
    DoorStream out;
    EXPECT_FALSE(create_for_writing(out, files, "out", true, in));
    if (call != Call::cut_to_zero) {
      EXPECT_EQ(files.content("out"), "stale\r\n");
    }
    close_stream(in);
    EXPECT_EQ(files.open_handles(), 0);
  }
  MemoryFileServices files;
  files.refuse(Call::create);
  DoorStream out;
  EXPECT_FALSE(create_out(out, files));
  EXPECT_EQ(files.content("out"), std::nullopt);
}

TEST(DoorStreamTest, OutputThatIsTheInputUnderAnotherName) {
  struct Case {
    const char* what;
    std::map<std::string, Alias> aliases;
  };
  const Case cases[] = {
      {"the input a symbolic link to the output", {{"in", {"out", true}}}},
      {"the output a symbolic link to the input", {{"out", {"in", true}}}},
      {"the output a hard link to the input", {{"out", {"in", false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    const std::string real = c.aliases.count("in") ? "out" : "in";
    files.files[real].bytes = "the caller's door file\r\n";
    files.aliases = c.aliases;
    DoorStream in;
    ASSERT_TRUE(open_for_reading(in, files, "in"));
    DoorStream out;
    EXPECT_FALSE(create_for_writing(out, files, "out", true, in));
    EXPECT_EQ(files.content("in"), "the caller's door file\r\n");
    close_stream(in);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(DoorStreamTest, OutputMadeByAnotherRunSinceTheLookUpIsOpened) {
  MemoryFileServices files;
  files.files["out"].bytes = "the other run's text\r\n";
  DoorStream out;
  // Looked up as missing, but there now.
  ASSERT_TRUE(create_for_writing(out, files, "out", false, DoorStream{}));
  write_text(out, "mine\n");
  EXPECT_EQ(close_stream(out), 0);
  EXPECT_EQ(files.content("out"), "mine\r\n");
}

}  // namespace
}  // namespace rewriter
