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

// The name of the door file `name` in the current folder. BBS software
// often writes it in upper case. It is `name` if there, else the least
// entry in byte order equal to it ignoring ASCII case, else `name`. nullopt
// if the folder cannot be listed, lest a twin in another case be made.
std::optional<DoorFile> find_door_file(FileServices& files,
                                       std::string_view name);

}  // namespace rewriter

#endif  // REWRITER_DOOR_NAMES_H_
