// One suite for every file layer: the host's own and the in-memory double
// the other suites run on, so that the double cannot drift from the hosts;
// then the locks, which only a host has.
// (The DOS layer has its own program of the same checks, LAYERTST, run in
// DOSBox.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "hosts/host_file_services.h"
#include "rewriter/door_stream.h"
#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/hosts/system_seam.h"
#include "tests/support/door_model.h"
#include "tests/support/memory_file_services.h"
#include "tests/support/temp_folder.h"

namespace tests {

using hosts::HostFileServices;
using rewriter::check_name;
using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::FileServices;
using rewriter::Handle;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kLockPauseMilliseconds;
using rewriter::kNoHandle;
using rewriter::kRateHi;
using rewriter::kStatusFailed;
using rewriter::LockState;
using rewriter::NameCheck;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::Reason;
using rewriter::rewrite_run;
using rewriter::RunOutcome;

namespace {

namespace fs = std::filesystem;

// Each layer with a way to lay out its folder and read it back.
class MemoryLayer {
 public:
  FileServices& files() { return files_; }
  void write(const std::string& name, const std::string& bytes) {
    files_.files[name].bytes = bytes;
  }
  void make_read_only(const std::string& name) {
    files_.files[name].read_only = true;
  }
  void make_folder(const std::string& name) {
    files_.files[name].directory = true;
  }
  void make_hard_link(const std::string& existing, const std::string& name) {
    files_.aliases[name] = {existing, false};
  }
  // The time of the last change, in seconds.
  void set_time(const std::string& name, int seconds) {
    files_.files[name].modified = static_cast<std::uint64_t>(seconds);
  }
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const {
    return files_.content(name);
  }
  // Another hand at work just before the nth read through the layer.
  void before_read(int nth, std::function<void()> change) {
    files_.meanwhile = [nth, change = std::move(change),
                        seen = 0](Call call) mutable {
      if (call == Call::read && ++seen == nth) change();
    };
  }

 private:
  MemoryFileServices files_;
};

// The host's layer works on the current folder: a fresh one per test.
class HostLayer {
 public:
  HostLayer() : previous_(fs::current_path()) {
    fs::current_path(folder_.path());
  }
  ~HostLayer() { fs::current_path(previous_); }
  HostLayer(const HostLayer&) = delete;
  HostLayer& operator=(const HostLayer&) = delete;

  FileServices& files() { return files_; }
  void write(const std::string& name, const std::string& bytes) {
    folder_.write(name, bytes);
  }
  void make_read_only(const std::string& name) {
    // Read-only to everyone; on Windows this sets the attribute.
    fs::permissions(folder_ / name, fs::perms::owner_read |
                                        fs::perms::group_read |
                                        fs::perms::others_read);
  }
  void make_folder(const std::string& name) {
    fs::create_directory(folder_ / name);
  }
  void make_hard_link(const std::string& existing, const std::string& name) {
    fs::create_hard_link(folder_ / existing, folder_ / name);
  }
  // Set by hand: two writes within one tick of the host's clock may leave
  // the same time.
  void set_time(const std::string& name, int seconds) {
    fs::last_write_time(folder_ / name, fs::file_time_type::clock::now() -
                                            std::chrono::hours(24) +
                                            std::chrono::seconds(seconds));
  }
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const {
    return folder_.read(name);
  }
  // Another hand at work just before the nth read through the layer, at
  // the host's own read call.
  void before_read(int nth, std::function<void()> change) {
#ifdef _WIN32
    const std::string read_call = "ReadFile";
#else
    const std::string read_call = "read";
#endif
    seam_.emplace([nth, read_call, change = std::move(change),
                   seen = 0](const SystemCall& call) mutable {
      if (call.name == read_call && ++seen == nth) change();
      return SystemFault{};
    });
  }

 private:
  TempFolder folder_;
  fs::path previous_;
  HostFileServices files_;
  std::optional<SeamFaults> seam_;
};

template <typename Layer>
class FileLayerTest : public ::testing::Test {
 protected:
  FileServices& files() { return layer_.files(); }
  Handle open_write(const char* name) {
    return files().open_write(name).handle;
  }
  Handle open_read(const char* name) { return files().open_read(name).handle; }
  // What the layer tells of name opened so, the handle closed again; nullopt
  // when the open is refused.
  std::optional<FileFacts> facts(const char* name, bool writing = false) {
    const Opened opened =
        writing ? files().open_write(name) : files().open_read(name);
    if (opened.handle == kNoHandle) return std::nullopt;
    EXPECT_TRUE(files().close(opened.handle));
    return opened.facts;
  }
  // All of name, read through a fresh handle.
  std::string read_through_layer(const char* name) {
    const Handle handle = open_read(name);
    EXPECT_NE(handle, kNoHandle);
    std::string bytes;
    char buffer[64];
    for (;;) {
      const IoResult got = files().read(handle, buffer, sizeof buffer);
      EXPECT_EQ(got.status, IoStatus::ok);
      if (got.status != IoStatus::ok || got.count == 0) break;
      bytes.append(buffer, got.count);
    }
    EXPECT_TRUE(files().close(handle));
    return bytes;
  }

  Layer layer_;
};

using Layers = ::testing::Types<MemoryLayer, HostLayer>;

class LayerNames {
 public:
  template <typename T>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<T, MemoryLayer> ? "Memory" : "Host";
  }
};

TYPED_TEST_SUITE(FileLayerTest, Layers, LayerNames);

TYPED_TEST(FileLayerTest, TellsWhatExists) {
  this->layer_.write("plain", "x");
  this->layer_.write("locked", "x");
  this->layer_.make_read_only("locked");
  this->layer_.make_folder("folder");
  EXPECT_TRUE(this->files().exists("plain"));
  EXPECT_TRUE(this->files().exists("locked"));
  EXPECT_TRUE(this->files().exists("folder"));
  EXPECT_FALSE(this->files().exists("absent"));
}

TYPED_TEST(FileLayerTest, CreateMakesOnlyNewFiles) {
  this->layer_.write("taken", "old");
  this->layer_.make_folder("folder");
  EXPECT_EQ(this->files().create("taken", nullptr).handle, kNoHandle);
  EXPECT_EQ(this->files().create("folder", nullptr).handle, kNoHandle);
  EXPECT_EQ(this->layer_.read("taken"), "old");
  const Handle handle = this->files().create("fresh", nullptr).handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(this->files().write(handle, "new", 3).count, 3U);
  EXPECT_TRUE(this->files().close(handle));
  EXPECT_EQ(this->layer_.read("fresh"), "new");
}

TYPED_TEST(FileLayerTest, TellsWhatAFolderIsOrDoesNotOpenIt) {
  this->layer_.make_folder("folder");
  EXPECT_EQ(this->open_read("absent"), kNoHandle);
  EXPECT_EQ(this->open_write("absent"), kNoHandle);
  EXPECT_EQ(this->open_write("folder"), kNoHandle);
  const auto folder = this->facts("folder");
  if (folder) {
    EXPECT_EQ(folder->kind, FileKind::other);
  }
}

TYPED_TEST(FileLayerTest, TellsWhatAFileIs) {
  this->layer_.write("plain", "12345");
  this->layer_.write("locked", "keep");
  this->layer_.make_read_only("locked");
  this->layer_.write("linked", "keep too");
  this->layer_.make_hard_link("linked", "other name");
  struct Case {
    const char* name;
    bool writing;
    bool read_only;
    std::uint32_t links;
  };
  // Each name of a file with two tells both; a read-only file still
  // opens for writing on some hosts, and says what it is.
  const Case cases[] = {
      {"plain", false, false, 1},      {"plain", true, false, 1},
      {"locked", false, true, 1},      {"linked", false, false, 2},
      {"other name", false, false, 2}, {"other name", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.writing ? " for writing" : ""));
    const auto facts = this->facts(c.name, c.writing);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->kind, FileKind::regular);
    EXPECT_EQ(facts->read_only, c.read_only);
    EXPECT_EQ(facts->links, c.links);
    EXPECT_TRUE(facts->identified);
  }
  EXPECT_EQ(this->facts("plain")->state.length, 5U);
  if (const auto locked = this->facts("locked", true)) {
    EXPECT_TRUE(locked->read_only);
  }
  EXPECT_EQ(this->layer_.read("locked"), "keep");
  EXPECT_EQ(this->read_through_layer("other name"), "keep too");
}

TYPED_TEST(FileLayerTest, WriteCutAndReadBack) {
  this->layer_.write("out", "old content");
  const Opened opened = this->files().open_write("out");
  const Handle handle = opened.handle;
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(this->layer_.read("out"), "old content");  // not cut by the open
  EXPECT_EQ(opened.facts.kind, FileKind::regular);
  EXPECT_EQ(this->files().try_lock(handle), LockState::held);
  EXPECT_TRUE(this->files().truncate(handle, "out"));
  const IoResult put = this->files().write(handle, "new\r\n\x1a", 6);
  EXPECT_EQ(put.status, IoStatus::ok);
  EXPECT_EQ(put.count, 6U);
  EXPECT_TRUE(this->files().close(handle));
  EXPECT_EQ(this->read_through_layer("out"), "new\r\n\x1a");  // as written
}

TYPED_TEST(FileLayerTest, CutAfterAWriteStartsTheFileAfresh) {
  this->layer_.write("out", "old");
  const Handle handle = this->open_write("out");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(this->files().write(handle, "AB", 2).count, 2U);
  EXPECT_TRUE(this->files().truncate(handle, "out"));
  EXPECT_EQ(this->files().write(handle, "C", 1).count, 1U);
  EXPECT_EQ(this->files().state(handle)->length, 1U);
  EXPECT_TRUE(this->files().close(handle));
  EXPECT_EQ(this->read_through_layer("out"), "C");
}

TYPED_TEST(FileLayerTest, AReadingHandleDoesNotWrite) {
  this->layer_.write("in", "keep");
  const Handle handle = this->open_read("in");
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(this->files().write(handle, "x", 1).status, IoStatus::refused);
  EXPECT_FALSE(this->files().truncate(handle, "in"));
  EXPECT_TRUE(this->files().close(handle));
  EXPECT_EQ(this->layer_.read("in"), "keep");
}

TYPED_TEST(FileLayerTest, TellsFilesApart) {
  this->layer_.write("one", "1");
  this->layer_.write("two", "2");
  this->layer_.make_hard_link("one", "one again");
  const auto one = this->facts("one");
  const auto again = this->facts("one again");
  const auto two = this->facts("two", true);
  ASSERT_TRUE(one && again && two);
  const auto same = [](const FileFacts& a, const FileFacts& b) {
    return a.volume == b.volume && a.number == b.number;
  };
  EXPECT_TRUE(same(*one, *again));
  EXPECT_FALSE(same(*one, *two));
  // A name made after the first open tells the same file.
  this->layer_.make_hard_link("two", "two again");
  EXPECT_TRUE(same(*two, *this->facts("two again")));
}

TYPED_TEST(FileLayerTest, KnowsWhoseAnOpenFileIsAndItsLength) {
  this->layer_.write("out", "old content");
  this->layer_.write("other", "x");
  const Opened opened = this->files().open_write("out");
  const Handle out = opened.handle;
  ASSERT_NE(out, kNoHandle);
  // Both checks agree in a folder that holds still, and tell the length
  // of the open file.
  const auto length = [&](NameCheck check) -> std::optional<std::uint64_t> {
    const auto found =
        check_name(this->files(), "out", opened.handle, opened.facts, check);
    if (!found) return std::nullopt;
    EXPECT_EQ(found, this->files().state(out));
    return found->length;
  };
  for (const NameCheck check : {NameCheck::settled, NameCheck::once}) {
    EXPECT_EQ(length(check), 11U);
    EXPECT_FALSE(
        check_name(this->files(), "other", opened.handle, opened.facts, check));
    EXPECT_FALSE(check_name(this->files(), "missing", opened.handle,
                            opened.facts, check));
  }
  EXPECT_TRUE(this->files().truncate(out, "out"));
  EXPECT_EQ(length(NameCheck::settled), 0U);
  EXPECT_EQ(this->files().write(out, "new", 3).count, 3U);
  EXPECT_EQ(length(NameCheck::once), 3U);
  // A second name made while it is open, as a hostile hand could.
  this->layer_.make_hard_link("out", "second");
  for (const NameCheck check : {NameCheck::settled, NameCheck::once}) {
    EXPECT_FALSE(
        check_name(this->files(), "out", opened.handle, opened.facts, check));
    EXPECT_FALSE(check_name(this->files(), "second", opened.handle,
                            opened.facts, check));
  }
  EXPECT_TRUE(this->files().close(out));
  EXPECT_EQ(this->layer_.read("second"), "new");
}

TYPED_TEST(FileLayerTest, TellsTheLengthAndStampOfAnOpenFile) {
  // What the run compares at the end with what it found at the open: a
  // change through another handle shows, in the length or the modification
  // time.
  this->layer_.write("in", "abc");
  this->layer_.set_time("in", 1);
  const Opened in = this->files().open_read("in");
  const Handle handle = in.handle;
  ASSERT_NE(handle, kNoHandle);
  const auto opened = this->files().state(handle);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened, in.facts.state);  // the open told it too
  EXPECT_EQ(opened->length, 3U);
  char buffer[8];
  EXPECT_EQ(this->files().read(handle, buffer, sizeof buffer).count, 3U);
  EXPECT_EQ(this->files().state(handle), opened);  // reading changes nothing

  this->layer_.write("in", "abcd");
  this->layer_.set_time("in", 2);
  const auto grown = this->files().state(handle);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->length, 4U);
  EXPECT_NE(grown->modified, opened->modified);

  this->layer_.write("in", "wxyz");  // the same length, a later time
  this->layer_.set_time("in", 3);
  const auto rewritten = this->files().state(handle);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->length, 4U);
  EXPECT_NE(rewritten->modified, grown->modified);
  EXPECT_TRUE(this->files().close(handle));
}

TYPED_TEST(FileLayerTest, ARunEndsWhenItsInputChangesWhileRead) {
  // Another hand at the input between the first two reads of a run: the
  // run ends with 255, and its output holds no byte past those the input
  // held at the open. A rewrite is seen by its time, set here by hand, as
  // one within a tick of the host's clock would not be.
  const std::string input = std::string(3000, 'x') +
                            "\r\nTHE CASTLE BBS\r\nJANE\r\nSYSOP\r\nCOM1\r\n"
                            "2400 BAUD,N,8,1\r\n0\r\n";
  const std::string full = model_output(input, kRateHi.forced_rate_line);
  struct Case {
    const char* what;
    std::string changed;
    bool clean_prefix;
  };
  const Case cases[] = {
      {"cut", input.substr(0, 1000), true},
      {"grown", input + input, true},
      {"rewritten at its length", std::string(input.size(), 'y'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    this->layer_.write("dorinfo1.def", input);
    this->layer_.set_time("dorinfo1.def", 1);
    int changes = 0;
    this->layer_.before_read(2, [&] {
      this->layer_.write("dorinfo1.def", c.changed);
      this->layer_.set_time("dorinfo1.def", 2);
      ++changes;
    });
    const RunOutcome outcome = rewrite_run(this->files(), kRateHi);
    EXPECT_EQ(outcome.status, kStatusFailed);
    EXPECT_EQ(outcome.reason, Reason::input_changed);
    EXPECT_EQ(changes, 1);
    const auto output = this->layer_.read("dorinfo2.def");
    ASSERT_TRUE(output);
    if (c.clean_prefix) {
      EXPECT_TRUE(full.starts_with(*output))
          << "an output of " << output->size() << " bytes";
    }
  }
}

TYPED_TEST(FileLayerTest, ListsTheFolder) {
  this->layer_.write("DORINFO1.DEF", "");
  this->layer_.write("door.exe", "");
  struct Collect final : NameSink {
    void take(const char* name) override { names.insert(name); }
    std::set<std::string> names;
  } sink;
  EXPECT_TRUE(this->files().list_names(sink));
  EXPECT_EQ(sink.names.count("DORINFO1.DEF"), 1U);
  EXPECT_EQ(sink.names.count("door.exe"), 1U);
}

// Holding a file against another run, which only a real host can show:
// two handles of one file in this process stand for the two runs.
class HostLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_.write("out", "x");
    first_ = layer_.files().open_write("out").handle;
    second_ = layer_.files().open_write("out").handle;
    ASSERT_NE(first_, kNoHandle);
    ASSERT_NE(second_, kNoHandle);
    ASSERT_EQ(layer_.files().try_lock(first_), LockState::held);
  }

  HostLayer layer_;
  Handle first_ = kNoHandle;
  Handle second_ = kNoHandle;
};

TEST_F(HostLockTest, BusyUntilTheHolderLetsGo) {
  EXPECT_EQ(layer_.files().try_lock(second_), LockState::busy);
  EXPECT_EQ(layer_.files().try_lock(second_), LockState::busy);
  EXPECT_TRUE(layer_.files().close(first_));
  EXPECT_EQ(layer_.files().try_lock(second_), LockState::held);
  EXPECT_TRUE(layer_.files().close(second_));
}

TEST_F(HostLockTest, PausesAtLeastAsLongAsSaid) {
  // The runs' wait for each other is counted in pauses.
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 5; ++n) layer_.files().pause();
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            5 * std::chrono::milliseconds(kLockPauseMilliseconds));
  EXPECT_TRUE(layer_.files().close(first_));
  EXPECT_TRUE(layer_.files().close(second_));
}

}  // namespace
}  // namespace tests
