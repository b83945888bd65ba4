#include "rewriter/door_names.h"

namespace rewriter {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `entry` is the name wanted, in some letter case. It is read no
// further than its first mismatch: a folder may hold long names, and a
// freestanding build has no strlen to spare.
bool is_case_variant(const char* entry, std::string_view wanted) {
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (ascii_lower(entry[i]) != ascii_lower(wanted[i])) return false;
  }
  return entry[wanted.size()] == '\0';
}

DoorFileName to_name(std::string_view text) {
  DoorFileName name{};
  text.copy(name.data(), name.size() - 1);
  return name;
}

// Keeps the best entry seen: the exact name, else the least in byte order.
class CaseBlindMatch final : public NameSink {
 public:
  explicit CaseBlindMatch(std::string_view wanted) : wanted_(wanted) {}

  void take(const char* entry) override {
    if (exact_ || !is_case_variant(entry, wanted_)) return;
    // Every variant is as long as the name wanted.
    const std::string_view name(entry, wanted_.size());
    exact_ = name == wanted_;
    if (!found_ || exact_ ||
        name < std::string_view(best_.data(), name.size())) {
      best_ = to_name(name);
      found_ = true;
    }
  }

  [[nodiscard]] bool found() const { return found_; }
  [[nodiscard]] const DoorFileName& best() const { return best_; }

 private:
  std::string_view wanted_;
  DoorFileName best_{};
  bool found_ = false;
  bool exact_ = false;
};

}  // namespace

std::optional<DoorFile> find_door_file(FileServices& files,
                                       std::string_view name) {
  const DoorFileName exact = to_name(name);
  // Not found by its exact name, the file may still be there in another
  // letter case, or the host would not tell: the listing decides.
  if (files.exists(exact.data())) return DoorFile{exact, true};
  CaseBlindMatch match(name);
  if (!files.list_names(match)) return std::nullopt;
  if (match.found()) return DoorFile{match.best(), true};
  return DoorFile{exact, false};
}

}  // namespace rewriter
