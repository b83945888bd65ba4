// For the tests of the Win32 layer under wine: what a process of the host
// outside wine may do to the folders that wine programs use.
#ifndef TESTS_HOSTS_LINUX_HAND_H_
#define TESTS_HOSTS_LINUX_HAND_H_

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tests {

// A Linux process's hand at a folder that wine programs use. Wine's own
// calls keep to Windows sharing modes, and would refuse to rename a name
// of a file that is open; a Linux process is held back by none, so the
// test makes the host's calls itself, as such a process would.
class LinuxHand {
 public:
  using Path = std::filesystem::path;

  // Empty when this is not wine on Linux.
  static std::optional<LinuxHand> under_wine() {
    // Through void (*)(), the one function type that converts to any.
    const auto found = reinterpret_cast<void (*)()>(GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
    if (found == nullptr) return std::nullopt;
    return LinuxHand(reinterpret_cast<HostName>(found));
  }

  void rename(const Path& from, const Path& to) const {
    call(kRename, from, to);
  }
  void link(const Path& from, const Path& to) const { call(kLink, from, to); }
  void unlink(const Path& name) const { call(kUnlink, name, {}); }

 private:
  using HostName = char*(CDECL*)(const wchar_t*);  // a Linux path, or null
  explicit LinuxHand(HostName host_name) : host_name_(host_name) {}

#if defined(__x86_64__)
  static constexpr long kRename = 82, kLink = 86, kUnlink = 87;
#else
  static constexpr long kRename = 38, kLink = 9, kUnlink = 10;
#endif

  [[nodiscard]] std::string host_path(const Path& name) const {
    char* path = host_name_(std::filesystem::absolute(name).wstring().c_str());
    std::string copy = path != nullptr ? path : "";
    HeapFree(GetProcessHeap(), 0, path);
    return copy;
  }

  void call(long number, const Path& first, const Path& second) const {
    const std::string a = host_path(first);
    const std::string b = second.empty() ? "" : host_path(second);
    long result;
#if defined(__x86_64__)
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a.c_str()), "S"(b.c_str())
                 : "rcx", "r11", "memory");
#else
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(a.c_str()), "c"(b.c_str())
                 : "memory");
#endif
    (void)result;  // a step that finds nothing to do is no matter
  }

  HostName host_name_;
};

}  // namespace tests

#endif  // TESTS_HOSTS_LINUX_HAND_H_
