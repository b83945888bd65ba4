// The Win32 layer's calls, each first handed to the schedule. Windows has
// no interrupted calls: a refusal is a plain error.
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>

#include "hosts/win32/system_calls.h"
#include "tests/hosts/system_seam.h"

namespace tests {

using rewriter::Handle;
using rewriter::kNoHandle;

namespace {

// The calls the table counts: only these can be entered in the schedule.
enum class Counted { RATELOCK_SYSTEM_CALLS(RATELOCK_COUNTED) };
constexpr const char* kCountedNames[] = {
    RATELOCK_SYSTEM_CALLS(RATELOCK_COUNTED_NAME)};

// Records a call, named as in the table, and decides its fate.
SystemFault enter(Counted call, Handle handle, const char* file,
                  bool changes = false) {
  return system_seam().enter(kCountedNames[static_cast<int>(call)], handle,
                             file, changes);
}

// The value is carried over unchanged, so enter, opened and closed see one and the same Handle for
// a given HANDLE.
Handle id(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);  // NOLINT(performance-no-int-to-ptr)
}

// Sets the last error for a refused call; true when the call is to fail.
bool refused(const SystemFault& fault) {
  // A shorten fault gives false here too, and the call goes ahead; ReadFile and WriteFile then
  // apply it through shortened.
  if (fault.kind != SystemFault::refuse) return false;
  // A schedule that names no error leaves zero, which Windows reads as success, so access denied
  // takes its place.
  SetLastError(fault.error != 0 ? static_cast<DWORD>(fault.error)
                                : ERROR_ACCESS_DENIED);
  return true;
}

// Where name leads, if a test has made it a symbolic link.
std::optional<std::string> link_target(const std::string& name) {
  const auto& target = system_seam().link_target;
  return target ? target(name) : std::nullopt;
}

// Halves the size of a call picked to come up short: 10 becomes 5, 3 becomes 1. Sizes 0 and 1 pass
// unchanged, since a read cut from 1 to 0 would look like the end of the file.
DWORD shortened(const SystemFault& fault, DWORD size) {
  if (fault.kind != SystemFault::shorten || size < 2) return size;
  return size / 2;
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  const bool changes = disposition != OPEN_EXISTING;
  if (refused(enter(Counted::CreateFileA, kNoHandle, name, changes))) {
    return INVALID_HANDLE_VALUE;
  }
  // The handle is on the file the name reaches, and known by its name.
  std::string reached = name;
  if (const auto target = link_target(reached);
      target && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
    reached = *target;
  }
  const HANDLE handle = ::CreateFileA(reached.c_str(), access, share, security,
                                      disposition, flags, model);
  if (handle != INVALID_HANDLE_VALUE) {
    system_seam().opened(id(handle), reached.c_str());
  }
  return handle;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  // The handle goes whatever the outcome, so that none is left open.
  const SystemFault fault = enter(Counted::CloseHandle, id(handle), nullptr);
  system_seam().closed(id(handle));
  const BOOL result = ::CloseHandle(handle);
  return refused(fault) ? FALSE : result;
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD got,
                     LPOVERLAPPED at) {
  const SystemFault fault = enter(Counted::ReadFile, id(handle), nullptr);
  if (refused(fault)) {
    if (got != nullptr) *got = size;  // a failed call may leave any count
    return FALSE;
  }
  return ::ReadFile(handle, buffer, shortened(fault, size), got, at);
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD put,
                      LPOVERLAPPED at) {
  const SystemFault fault =
      enter(Counted::WriteFile, id(handle), nullptr, true);
  if (refused(fault)) {
    if (put != nullptr) *put = size;
    return FALSE;
  }
  return ::WriteFile(handle, bytes, shortened(fault, size), put, at);
}

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
  if (refused(enter(Counted::GetFileAttributesA, kNoHandle, name))) {
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = ::GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES && link_target(name)) {
    return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
  }
  return attributes;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE handle,
                                       LPBY_HANDLE_FILE_INFORMATION info) {
  if (refused(
          enter(Counted::GetFileInformationByHandle, id(handle), nullptr))) {
    // A failed call may leave anything: here a lone, writable file, which
    // a caller that reads it all the same would take for a door file.
    *info = {};
    info->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    info->nNumberOfLinks = 1;
    return FALSE;
  }
  const BOOL result = ::GetFileInformationByHandle(handle, info);
  if (!result) return result;
  const SystemCall& call = system_seam().calls.back();
  // A handle known by a link's name was opened on the link itself.
  if (link_target(call.file)) {
    info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // Handed to the test that asked to see it.
  if (system_seam().file_information) {
    system_seam().file_information(call, *info);
  }
  return result;
}

DWORD WINAPI GetFileType(HANDLE handle) {
  if (refused(enter(Counted::GetFileType, id(handle), nullptr))) {
    return FILE_TYPE_UNKNOWN;
  }
  return ::GetFileType(handle);
}

BOOL WINAPI LockFileEx(HANDLE handle, DWORD flags, DWORD reserved, DWORD low,
                       DWORD high, LPOVERLAPPED range) {
  if (refused(enter(Counted::LockFileEx, id(handle), nullptr))) {
    return FALSE;
  }
  return ::LockFileEx(handle, flags, reserved, low, high, range);
}

// A refusal is the answer of a host that has no such function: Windows
// itself, asked for wine's.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (refused(enter(Counted::GetProcAddress, kNoHandle, name))) {
    return nullptr;
  }
  return ::GetProcAddress(module, name);
}

// Neither can fail, and neither touches a file: the table does not count
// them, so that a sweep over the calls does not go through each wait.
void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  const auto& clock = system_seam().clock;
  if (!clock) {
    ::GetSystemTimeAsFileTime(time);
    return;
  }
  const auto ticks = static_cast<ULONGLONG>(*clock);
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

void WINAPI Sleep(DWORD milliseconds) {
  auto& clock = system_seam().clock;
  if (!clock) {
    ::Sleep(milliseconds);
    return;
  }
  *clock += static_cast<LONGLONG>(milliseconds) * 10'000;
}

LONG WINAPI NtQueryInformationFile(HANDLE handle,
                                   hosts::win32::sys::IoStatusBlock* status,
                                   void* information, ULONG size, int kind) {
  if (refused(enter(Counted::NtQueryInformationFile, id(handle), nullptr))) {
    // An error status, and whatever a failed call may leave: zeros.
    std::memset(information, 0, size);
    return static_cast<LONG>(0xC0000022);  // access denied
  }
  const LONG result =
      ::NtQueryInformationFile(handle, status, information, size, kind);
  if (result >= 0 && kind == hosts::win32::sys::kBasicInformation &&
      system_seam().change_time) {
    system_seam().change_time(
        system_seam().calls.back(),
        static_cast<hosts::win32::sys::BasicInformation*>(information)
            ->changed.QuadPart);
  }
  return result;
}

BOOL WINAPI SetEndOfFile(HANDLE handle) {
  if (refused(enter(Counted::SetEndOfFile, id(handle), nullptr, true))) {
    return FALSE;
  }
  return ::SetEndOfFile(handle);
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG low, PLONG high, DWORD from) {
  if (refused(enter(Counted::SetFilePointer, id(handle), nullptr))) {
    return INVALID_SET_FILE_POINTER;
  }
  return ::SetFilePointer(handle, low, high, from);
}

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA entry) {
  if (refused(enter(Counted::FindFirstFileA, kNoHandle, pattern))) {
    return INVALID_HANDLE_VALUE;
  }
  return ::FindFirstFileA(pattern, entry);
}

BOOL WINAPI FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA entry) {
  if (refused(enter(Counted::FindNextFileA, id(search), nullptr))) {
    return FALSE;
  }
  return ::FindNextFileA(search, entry);
}

BOOL WINAPI FindClose(HANDLE search) {
  enter(Counted::FindClose, id(search), nullptr);
  return ::FindClose(search);
}

}  // namespace
}  // namespace tests

// The pointers the layer calls through, each at the version above.
namespace hosts::win32::sys {
// A row's name and function are a declarator and a function's name, which
// parentheses would not leave so.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define RATELOCK_SEAM_HOOK(name, function, counts) \
  decltype(&function) name = tests::name;
// NOLINTEND(bugprone-macro-parentheses)
RATELOCK_SYSTEM_CALLS(RATELOCK_SEAM_HOOK)
}  // namespace hosts::win32::sys
