// The Windows host's part of the line after a run: the current directory
// and the system's message text for an error, in the language the system
// chooses.
#include <windows.h>

#include "hosts/host_telling.h"

namespace hosts {

std::string_view host_folder() {
  static char folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
  // 0 on refusal; more than the room when the name does not fit.
  if (length == 0 || length >= sizeof folder) return {};
  return {folder, length};
}

std::string_view host_cause(std::uint32_t code) {
  static char words[256];
  if (code == 0) return {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, code, 0, words, sizeof words, nullptr);
  // The text ends in a full stop, and may end in blanks or a line end.
  while (length > 0 &&
         (words[length - 1] == ' ' || words[length - 1] == '\r' ||
          words[length - 1] == '\n' || words[length - 1] == '.')) {
    --length;
  }
  return {words, length};
}

}  // namespace hosts
