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

// The name under which the door file `name` stands in the current folder,
// where BBS software often writes it in upper case: `name` itself when it
// is there, else the first entry in byte order that equals it ignoring
// ASCII case, else `name` again. nullopt when the folder cannot be listed,
// as a file then made under `name` could stand beside an upper-case one.
std::optional<DoorFile> find_door_file(FileServices& files,
                                       std::string_view name);

}  // namespace rewriter

#endif  // REWRITER_DOOR_NAMES_H_
