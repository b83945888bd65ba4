#include "rewriter/door_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_file_services.h"

namespace tests {

using rewriter::find_door_file;
using rewriter::kInputDoorFile;
using rewriter::kOutputDoorFile;

namespace {

TEST(DoorNamesTest, FindsTheNameInAnyCase) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    const char* found;
    bool exists = true;
  };
  // Without the exact name, the first variant in byte order wins. Capitals sort before small
  // letters, so DORINFO1.def comes before Dorinfo1.def: O is 0x4F and o is 0x6F. With no variant
  // either, the lower-case name is still returned, with exists false.
  const Case cases[] = {
      {"lower case", {"dorinfo1.def", "DORINFO1.DEF"}, "dorinfo1.def"},
      {"upper case", {"DORINFO1.DEF", "door.exe"}, "DORINFO1.DEF"},
      {"mixed case", {"DorInfo1.Def"}, "DorInfo1.Def"},
      {"first in byte order",
       {"dorinfo1.DEF", "DORINFO1.def", "Dorinfo1.def"},
       "DORINFO1.def"},
      {"none: the lower-case name",
       {"dorinfo2.def", "DORINFO1.DEF.bak"},
       "dorinfo1.def",
       false},
      {"no folding beyond ASCII",
       {"DORINFO\xc4\xb1.DEF"},
       "dorinfo1.def",
       false},
      {"a longer name is another name",
       {"dorinfo1.defx"},
       "dorinfo1.def",
       false},
  };
  for (const bool ask_first : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (ask_first ? "" : ", found by the listing alone"));
      MemoryFileServices files;
      for (const std::string& entry : c.entries) files.files[entry] = {};
      // Without an answer to the attribute query, the listing must find
      // the exact name over a variant that comes before it.
      if (!ask_first) files.refuse(Call::exists);
      const auto found = find_door_file(files, kInputDoorFile);
      ASSERT_TRUE(found);
      EXPECT_STREQ(found->name.data(), c.found);
      EXPECT_EQ(found->exists, c.exists);
    }
  }
}

TEST(DoorNamesTest, TheExactNameWinsWhereverTheListingPutsIt) {
  // A host that will not say whether the name exists lists the folder in
  // an order of its own. The exact name must win over a variant listed
  // after it, as over one listed before.
  const std::vector<std::vector<std::string>> listings = {
      {"dorinfo1.def", "DORINFO1.DEF"},
      {"DORINFO1.DEF", "dorinfo1.def"},
      {"dorinfo1.def", "DORINFO1.DEF", "Dorinfo1.def"},
  };
  for (const auto& listing : listings) {
    std::string order;
    for (const std::string& entry : listing) order += entry + " ";
    SCOPED_TRACE("listed as " + order);
    MemoryFileServices files;
    for (const std::string& entry : listing) files.files[entry] = {};
    // Fixes only the order in which the names are listed; the folder holds the same names either
    // way.
    files.listing = listing;
    files.refuse(Call::exists);
    const auto found = find_door_file(files, kInputDoorFile);
    ASSERT_TRUE(found);
    EXPECT_STREQ(found->name.data(), "dorinfo1.def");
    EXPECT_TRUE(found->exists);
  }
}

TEST(DoorNamesTest, ListsTheFolderOnlyWhenTheNameIsMissing) {
  MemoryFileServices files;
  files.files["dorinfo2.def"] = {};
  EXPECT_STREQ(find_door_file(files, kOutputDoorFile)->name.data(),
               "dorinfo2.def");
  // Compares the whole call record, so even a listing whose result went unused would fail here.
  EXPECT_EQ(files.calls, std::vector<Call>{Call::exists});
}

TEST(DoorNamesTest, SearchesTheFolderWhenTheHostWillNotTell) {
  MemoryFileServices files;
  files.files["DORINFO2.DEF"] = {};
  // A refused query must not count as "missing": that would give dorinfo2.def and pass over the
  // DORINFO2.DEF that is there.
  files.refuse(Call::exists);
  EXPECT_STREQ(find_door_file(files, kOutputDoorFile)->name.data(),
               "DORINFO2.DEF");
}

TEST(DoorNamesTest, UnlistableFolderGivesNoName) {
  MemoryFileServices files;
  files.files["DORINFO2.DEF"] = {};
  // The exact name is not there, and without a listing a variant cannot be ruled out. The result
  // is therefore empty, unlike the lower-case name with exists false that a listing without a
  // match gives.
  files.refuse(Call::list_names);
  EXPECT_FALSE(find_door_file(files, kOutputDoorFile));
}

}  // namespace
}  // namespace tests
