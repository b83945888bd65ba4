#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "hosts/host_file_services.h"

namespace rewriter {
namespace {

// Other programs may open the door files at the same time, as DOS's
// compatibility mode let them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A Win32 handle is a pointer; the core keeps it as an integer.
HANDLE handle_of(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}

Handle to_handle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoHandle
                                        : reinterpret_cast<Handle>(handle);
}

enum class Access { reading, writing };

// Only disk files and character devices are door files. An output must
// also be a file of its own: not read-only (a host that only emulates the
// attribute may let an administrator through), not a link that leads
// elsewhere, and not known under another name.
// An input must be a disk file: a device may never end or wait for ever.
bool usable(HANDLE handle, Access access) {
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) return access == Access::writing;
  if (type != FILE_TYPE_DISK) return false;
  if (access == Access::reading) return true;
  constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY |
                             FILE_ATTRIBUTE_REPARSE_POINT |
                             FILE_ATTRIBUTE_DIRECTORY;
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) != 0 &&
         (info.dwFileAttributes & kRefused) == 0 && info.nNumberOfLinks == 1;
}

Handle open_existing(const char* name, Access access) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all; an
  // output that is a reparse point is opened as itself, to be refused.
  const DWORD flags =
      access == Access::reading
          ? FILE_ATTRIBUTE_NORMAL
          : FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE handle = CreateFileA(
      name, access == Access::reading ? GENERIC_READ : GENERIC_WRITE, kShareAll,
      nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kNoHandle;
  if (!usable(handle, access)) {
    CloseHandle(handle);
    return kNoHandle;
  }
  return to_handle(handle);
}

DWORD clamp(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, ULONG_MAX));
}

// The volume and file index that tell a file apart from every other.
bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

void prepare_host() {
  // A node runs unattended: a drive that is not ready must fail the call,
  // not wait for someone to answer a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

FileAttributes HostFileServices::attributes(const char* name) {
  const DWORD found = GetFileAttributesA(name);
  if (found == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? FileAttributes::missing
               : FileAttributes::refused;
  }
  return (found & FILE_ATTRIBUTE_READONLY) != 0 ? FileAttributes::read_only
                                                : FileAttributes::writable;
}

Handle HostFileServices::create(const char* name) {
  const HANDLE handle = CreateFileA(name, GENERIC_WRITE, kShareAll, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A pipe or a device opens whatever the disposition, and is no new file:
  // it is left to open_write to judge.
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return kNoHandle;
  }
  return to_handle(handle);
}

Handle HostFileServices::open_read(const char* name) {
  return open_existing(name, Access::reading);
}

Handle HostFileServices::open_write(const char* name) {
  return open_existing(name, Access::writing);
}

IoResult HostFileServices::read(Handle handle, char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle_of(handle), buffer, clamp(size), &got, nullptr)) {
    return {0, IoStatus::refused};
  }
  return {got, IoStatus::ok};
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                 std::size_t size) {
  // At the end of the file, wherever the file pointer stands: a file cut by
  // another hand during the run then has a length other than what was
  // written, and the run can tell.
  OVERLAPPED at_end{};
  at_end.Offset = MAXDWORD;
  at_end.OffsetHigh = MAXDWORD;
  DWORD put = 0;
  if (!WriteFile(handle_of(handle), bytes, clamp(size), &put, &at_end)) {
    return {0, IoStatus::refused};
  }
  return {put, IoStatus::ok};
}

bool HostFileServices::cut_to_zero(Handle handle) {
  // Setting the end of the file keeps its attributes, unlike creating it
  // anew.
  return SetFilePointer(handle_of(handle), 0, nullptr, FILE_BEGIN) !=
             INVALID_SET_FILE_POINTER &&
         SetEndOfFile(handle_of(handle)) != 0;
}

bool HostFileServices::is_character_device(Handle handle) {
  return GetFileType(handle_of(handle)) == FILE_TYPE_CHAR;
}

Sameness HostFileServices::same_file(Handle a, Handle b) {
  // A device has no file index, and is never a disk file's other name.
  if (GetFileType(handle_of(a)) != FILE_TYPE_DISK ||
      GetFileType(handle_of(b)) != FILE_TYPE_DISK) {
    return Sameness::different;
  }
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  if (GetFileInformationByHandle(handle_of(a), &first) == 0 ||
      GetFileInformationByHandle(handle_of(b), &second) == 0) {
    return Sameness::unknown;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
                 first.nFileIndexHigh == second.nFileIndexHigh &&
                 first.nFileIndexLow == second.nFileIndexLow
             ? Sameness::same
             : Sameness::different;
}

// Whether the file open as handle has exactly one name.
bool single_named(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return identify(handle, info) && info.nNumberOfLinks == 1;
}

bool HostFileServices::is_only_name(const char* name, Handle handle) {
  // Windows keeps every name of a file open without FILE_SHARE_DELETE from
  // being renamed or removed, so these counts hold still. Under wine a
  // Linux process may still swap names: the counts of both files are
  // asked, and that of the open one again after the name, so that a swap
  // there and back between two calls shows.
  BY_HANDLE_FILE_INFORMATION open_file;
  if (!single_named(handle_of(handle), open_file)) return false;
  // A fresh open of the name itself, a link not followed, with no access
  // that could disturb another program's use of it.
  const HANDLE named = CreateFileA(
      name, 0, kShareAll | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION found;
  const bool same =
      single_named(named, found) &&
      found.dwVolumeSerialNumber == open_file.dwVolumeSerialNumber &&
      found.nFileIndexHigh == open_file.nFileIndexHigh &&
      found.nFileIndexLow == open_file.nFileIndexLow;
  CloseHandle(named);
  return same && single_named(handle_of(handle), open_file);
}

std::optional<std::uint64_t> HostFileServices::length(Handle handle) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(handle_of(handle), &size) == 0) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool HostFileServices::lock(Handle handle) {
  // The whole file, however long it grows. Polled, so that the wait ends.
  const ULONGLONG deadline = GetTickCount64() + kLockWaitSeconds * 1000ULL;
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(handle_of(handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole) != 0) {
      return true;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION ||
        GetTickCount64() >= deadline) {
      return false;
    }
    Sleep(20);
  }
}

bool HostFileServices::close(Handle handle) {
  return CloseHandle(handle_of(handle)) != 0;
}

bool HostFileServices::list_names(NameSink& sink) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA("*", &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty folder
  }
  do {
    sink.take(entry.cFileName);
  } while (FindNextFileA(search, &entry));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return complete;
}

}  // namespace rewriter
