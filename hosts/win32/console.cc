// The Windows console: main's arguments, and the standard output and
// standard error handles.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "hosts/host_console.h"
#include "hosts/win32/system_calls.h"

namespace hosts {

using rewriter::Asked;
using rewriter::Console;
using rewriter::FileFacts;
using rewriter::IoResult;
using rewriter::IoStatus;

// ntdll's account of an open file, as system_calls.h declares it.
namespace sys = win32::sys;

namespace {

constexpr int kInternalInformation = 6;  // FileInternalInformation
constexpr int kVolumeInformation = 1;    // FileFsVolumeInformation

// Under wine on Linux, a program may be started from a Linux shell with one
// of its descriptors 0 to 2 closed. It then finds in that place a
// descriptor that wine opened for itself at start-up. That may be wine's
// handle on the current folder, its socket to the wine server, or a pipe of
// its requests. Wine makes the standard handles of the process from those
// descriptors all the same. A write into its socket or pipe garbles its
// talk with the server: a failed run then ends with 0, or the server hangs
// with every program of the prefix. Nothing that Windows has tells such a
// handle from a pipe of the program's own. Linux does: wine opens its own
// descriptors close-on-exec, and one the process inherited is not. So the
// layer asks Linux itself, by its own system calls, which wine passes
// through. It asks only where wine says it runs on Linux, on a processor
// whose calls these are.
#if defined(__x86_64__) || defined(__i386__)
#ifdef __x86_64__
constexpr std::intptr_t kGetDescriptorFlags = 72;  // fcntl
constexpr std::intptr_t kFileStatus = 332;         // statx
#else
constexpr std::intptr_t kGetDescriptorFlags = 55;
constexpr std::intptr_t kFileStatus = 383;
#endif
constexpr std::intptr_t kFdGetFlags = 1;       // F_GETFD
constexpr std::intptr_t kCloseOnExec = 1;      // FD_CLOEXEC
constexpr std::intptr_t kEmptyPath = 0x1000;   // AT_EMPTY_PATH
constexpr std::intptr_t kInodeNumber = 0x100;  // STATX_INO
constexpr std::size_t kInodeAt = 32;           // stx_ino in struct statx

std::intptr_t linux_call(std::intptr_t number, std::intptr_t a, std::intptr_t b,
                         std::intptr_t c = 0, std::intptr_t d = 0,
                         std::intptr_t e = 0) {
  std::intptr_t result;
#ifdef __x86_64__
  register std::intptr_t r10 asm("r10") = d;
  register std::intptr_t r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
#else
  asm volatile("int $0x80"
               : "=a"(result)
               : "a"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
               : "memory");
#endif
  return result;
}

// Whether wine says it runs on Linux.
bool wine_on_linux() {
  using HostVersion = void(CDECL*)(const char** system, const char** release);
  const auto host_version =
      reinterpret_cast<HostVersion>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleA("ntdll.dll"), "wine_get_host_version")));
  if (host_version == nullptr) return false;
  const char* system = nullptr;
  const char* release = nullptr;
  host_version(&system, &release);
  return system != nullptr && std::strcmp(system, "Linux") == 0;
}

// Whether `handle` is the one wine made at start-up from `descriptor`, and
// that descriptor one of wine's own: close-on-exec, and the same file.
bool wines_own(HANDLE handle, int descriptor) {
  if (!wine_on_linux()) return false;
  if (linux_call(kGetDescriptorFlags, descriptor, kFdGetFlags) !=
      kCloseOnExec) {
    return false;  // inherited, or closed: no handle was made from it
  }
  alignas(8) unsigned char status[256] = {};
  if (linux_call(kFileStatus, descriptor, reinterpret_cast<std::intptr_t>(""),
                 kEmptyPath, kInodeNumber,
                 reinterpret_cast<std::intptr_t>(status)) != 0) {
    return false;
  }
  std::uint64_t inode;
  std::memcpy(&inode, status + kInodeAt, sizeof inode);
  // Wine gives a handle the number of the file its descriptor leads to.
  sys::IoStatusBlock io{};
  std::uint64_t number = 0;
  return ::NtQueryInformationFile(handle, &io, &number, sizeof number,
                                  kInternalInformation) >= 0 &&
         number == inode;
}
#else
bool wines_own(HANDLE /*handle*/, int /*descriptor*/) { return false; }
#endif

// One of ntdll's accounts of an open file; false when it is not given.
bool query(HANDLE handle, void* information, ULONG size, int kind) {
  sys::IoStatusBlock io{};
  return ::NtQueryInformationFile(handle, &io, information, size, kind) >= 0;
}

// The serial number of the volume that holds the file open as `handle`, as
// GetFileInformationByHandle tells it.
bool volume_of(HANDLE handle, std::uint32_t& serial) {
  struct {
    LARGE_INTEGER created;
    ULONG serial;
    ULONG label_length;
    BOOLEAN supports_objects;
    WCHAR label[64];
  } volume{};
  sys::IoStatusBlock io{};
  if (::NtQueryVolumeInformationFile(handle, &io, &volume, sizeof volume,
                                     kVolumeInformation) < 0) {
    return false;
  }
  serial = volume.serial;
  return true;
}

}  // namespace

const Console kHostConsole = Console::dos;

Asked host_asked(int count, const char* const* arguments) {
  return rewriter::asked_by_arguments(count, arguments, kHostConsole);
}

bool StandardStream::own(FileFacts& facts) const {
  const HANDLE handle =
      GetStdHandle(which_ == output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // No handle at all: a process started without one.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      wines_own(handle, which_ == output ? 1 : 2)) {
    return false;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) return true;
  // Asked as the file layer's look asks it, by the file's volume serial
  // and index. A handle wine made from a Linux descriptor gives no access
  // to the rest of what GetFileInformationByHandle asks.
  std::uint32_t volume = 0;
  std::uint64_t number = 0;
  if (!volume_of(handle, volume) ||
      !query(handle, &number, sizeof number, kInternalInformation)) {
    // Nor does it tell its volume: it is taken to be the current
    // folder's, where the door files are, so that none is missed.
    const HANDLE folder = CreateFileA(
        ".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return true;
    const bool told = volume_of(folder, volume);
    CloseHandle(folder);
    if (!told || !query(handle, &number, sizeof number, kInternalInformation)) {
      return true;
    }
  }
  facts.identified = true;
  facts.volume = volume;
  facts.number = number;
  return true;
}

IoResult StandardStream::write(const char* bytes, std::size_t size) {
  // No handle at all (a process started without one) is an output lost.
  const HANDLE out =
      GetStdHandle(which_ == output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD put = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      WriteFile(out, bytes,
                static_cast<DWORD>(std::min<std::size_t>(size, ULONG_MAX)),
                &put, nullptr) == 0) {
    return {0, IoStatus::refused};
  }
  return {put, IoStatus::ok};
}

}  // namespace hosts
