/*
 * Checks how find_door_file picks a name from an in-memory folder. Each test fills files, may set
 * faults to refuse one kind of call, then compares the name returned or the calls recorded.
 */
#include "rewriter/door_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/memory_file_services.h"

namespace rewriter {
namespace {

TEST(DoorNamesTest, FindsTheNameInAnyCase) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    const char* found;
  };
  // With several spellings present, the lowest bytes win: 'D' (44h) sorts before 'd' (64h), then
  // 'O' (4Fh) before 'o' (6Fh), so DORINFO1.def beats Dorinfo1.def.
  const Case cases[] = {
      {"lower case", {"dorinfo1.def", "DORINFO1.DEF"}, "dorinfo1.def"},
      {"upper case", {"DORINFO1.DEF", "door.exe"}, "DORINFO1.DEF"},
      {"mixed case", {"DorInfo1.Def"}, "DorInfo1.Def"},
      {"first in byte order",
       {"dorinfo1.DEF", "DORINFO1.def", "Dorinfo1.def"},
       "DORINFO1.def"},
      {"none: the lower-case name",
       {"dorinfo2.def", "DORINFO1.DEF.bak"},
       "dorinfo1.def"},
      {"no folding beyond ASCII", {"DORINFO\xc4\xb1.DEF"}, "dorinfo1.def"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileServices files;
    for (const std::string& entry : c.entries) files.files[entry] = {};
    const auto found = find_door_file(files, kInputDoorFile);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->data(), c.found);
  }
}

TEST(DoorNamesTest, ListsTheFolderOnlyWhenTheNameIsMissing) {
  MemoryFileServices files;
  files.files["dorinfo2.def"] = {};
  EXPECT_STREQ(find_door_file(files, kOutputDoorFile)->data(), "dorinfo2.def");
  // Compares the whole record, so a listing after the attributes call would fail here.
  EXPECT_EQ(files.calls, std::vector<Call>{Call::attributes});
}

TEST(DoorNamesTest, SearchesTheFolderWhenTheHostWillNotTell) {
  MemoryFileServices files;
  files.files["DORINFO2.DEF"] = {};
  files.faults = [](Call call, int) {
    return FaultAction{call == Call::attributes ? Fault::refuse : Fault::none};
  };
  EXPECT_STREQ(find_door_file(files, kOutputDoorFile)->data(), "DORINFO2.DEF");
}

TEST(DoorNamesTest, UnlistableFolderGivesNoName) {
  MemoryFileServices files;
  files.files["DORINFO2.DEF"] = {};
  files.faults = [](Call call, int) {
    return FaultAction{call == Call::list_names ? Fault::refuse : Fault::none};
  };
  // A refused listing yields no name, unlike a listing without a match, which yields the
  // lower-case name.
  EXPECT_FALSE(find_door_file(files, kOutputDoorFile));
}

}  // namespace
}  // namespace rewriter
