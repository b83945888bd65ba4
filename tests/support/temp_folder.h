// A fresh folder under the system's temporary folder, removed afterwards.
#ifndef TESTS_TEMP_FOLDER_H_
#define TESTS_TEMP_FOLDER_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

namespace tests {

// Makes a randomly named directory when constructed, hands out paths inside it, and deletes the
// whole tree when destroyed. Everything goes through path_, which only the constructor sets. write
// and read work in binary mode, so CR LF and other bytes come back as given. Copying is deleted
// because two owners would each remove the same tree.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() /
                             ("ratelock-" + std::to_string(random()));
      std::error_code taken;
      // True only when this call made the directory; a name that already exists gives false, and
      // the loop draws another.
      if (std::filesystem::create_directory(candidate, taken)) {
        path_ = candidate;
      }
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // Tests take write permission away; give it back so all can go.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(path_, ignored)) {
      // permissions follows a link, so changing one would alter its target, perhaps outside the
      // folder.
      if (!entry.is_symlink()) {
        std::filesystem::permissions(
            entry.path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const {
    // nullopt tells an absent file, or a folder, from an empty file, which reads as "".
    if (!std::filesystem::is_regular_file(path_ / name)) return std::nullopt;
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tests

#endif  // TESTS_TEMP_FOLDER_H_
