// The names of the two door files, and how they are found on a file system
// that tells upper and lower case apart.
#ifndef REWRITER_DOOR_NAMES_H_
#define REWRITER_DOOR_NAMES_H_

#include <array>
#include <optional>
#include <string_view>

#include "rewriter/file_services.h"

namespace rewriter {

inline constexpr std::string_view kInputDoorFile = "dorinfo1.def";
inline constexpr std::string_view kOutputDoorFile = "dorinfo2.def";

static_assert(kOutputDoorFile.size() == kInputDoorFile.size());

// A zero-terminated name of a door file's length.
using DoorFileName = std::array<char, kInputDoorFile.size() + 1>;

struct DoorFile {
  DoorFileName name;
  bool exists;  // false: no entry of any letter case was found
};

// The name under which the door file `name` stands in the current folder.
// That is `name` itself when it is there, otherwise the first entry in byte
// order that equals it ignoring ASCII case, otherwise `name` again. BBS
// software often writes these names in upper case. nullopt when the folder
// cannot be searched. A file made under the lower-case name could then
// stand beside an upper-case one, and a door that looks case-blind could
// take either.
std::optional<DoorFile> find_door_file(FileServices& files,
                                       std::string_view name);

}  // namespace rewriter

#endif  // REWRITER_DOOR_NAMES_H_
