#include "rewriter/door_names.h"

namespace rewriter {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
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
    const std::string_view name(entry);
    if (exact_ || !equal_ignoring_case(name, wanted_)) return;
    exact_ = name == wanted_;
    if (!found_ || exact_ || name < std::string_view(best_.data())) {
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

std::optional<DoorFileName> find_door_file(FileServices& files,
                                           std::string_view name) {
  const DoorFileName exact = to_name(name);
  switch (files.attributes(exact.data())) {
    case FileAttributes::writable:
    case FileAttributes::read_only:
      return exact;
    case FileAttributes::missing:
    case FileAttributes::refused:
      break;
  }
  CaseBlindMatch match(name);
  if (!files.list_names(match)) return std::nullopt;
  return match.found() ? match.best() : exact;
}

}  // namespace rewriter
