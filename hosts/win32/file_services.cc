#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "hosts/host_file_services.h"
#include "hosts/win32/system_calls.h"

namespace hosts {

using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::FileState;
using rewriter::Handle;
using rewriter::HostError;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kLockPauseMilliseconds;
using rewriter::kNoHandle;
using rewriter::LockState;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::Refusal;

// The system calls, one row each of the table in system_calls.h.
namespace sys = win32::sys;

namespace {

// What the host told of the last call the layer refused.
HostError last_refusal;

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

std::uint64_t wide(DWORD high, DWORD low) {
  return static_cast<std::uint64_t>(high) << 32 | low;
}

FileState state_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {wide(info.nFileSizeHigh, info.nFileSizeLow),
          wide(info.ftLastWriteTime.dwHighDateTime,
               info.ftLastWriteTime.dwLowDateTime)};
}

// What an open file is. False when the host will not tell.
bool tell(HANDLE handle, FileFacts& facts) {
  const DWORD type = sys::GetFileType(handle);
  if (type == FILE_TYPE_CHAR) facts.kind = FileKind::device;
  if (type != FILE_TYPE_DISK) return type != FILE_TYPE_UNKNOWN;
  BY_HANDLE_FILE_INFORMATION info;
  if (sys::GetFileInformationByHandle(handle, &info) == 0) return false;
  // A link is opened as itself, to be told for what it is.
  constexpr DWORD kNoFile =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  facts.kind = (info.dwFileAttributes & kNoFile) == 0 ? FileKind::regular
                                                      : FileKind::other;
  facts.links = info.nNumberOfLinks;
  // A host that only emulates the attribute may let an administrator
  // write the file all the same.
  facts.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.identified = true;
  facts.volume = info.dwVolumeSerialNumber;
  facts.number = wide(info.nFileIndexHigh, info.nFileIndexLow);
  facts.state = state_of(info);
  return true;
}

// What the refusal GetLastError names is, for a run's reason.
Refusal refusal_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Refusal::no_room;
    case ERROR_TOO_MANY_OPEN_FILES:
      return Refusal::no_handles;
    case ERROR_ACCESS_DENIED:
      return Refusal::denied;
    case ERROR_WRITE_PROTECT:
      return Refusal::read_only;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Refusal::missing;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Refusal::locked;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
      return Refusal::invalid;
    default:
      return Refusal::other;
  }
}

// What GetLastError, set by the call just refused, tells; a refusal of the
// layer's own, with no call refused, tells nothing.
HostError told(bool by_call = true) {
  if (!by_call) return {};
  const DWORD error = GetLastError();
  return {refusal_of(error), error};
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
Opened open_existing(const char* name, DWORD access, DWORD flags) {
  const HANDLE handle = sys::CreateFileA(name, access, kShareAll, nullptr,
                                         OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    last_refusal = told();
    return {};
  }
  Opened opened{to_handle(handle), {}};
  if (!tell(handle, opened.facts)) {
    // A type the host will not tell sets no error.
    last_refusal = told(GetLastError() != NO_ERROR);
    sys::CloseHandle(handle);
    return {};
  }
  return opened;
}

DWORD clamp(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, ULONG_MAX));
}

}  // namespace

void prepare_host() {
  // A node runs unattended: a drive that is not ready must fail the call,
  // not wait for someone to answer a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

HostError HostFileServices::last_error() { return last_refusal; }

bool HostFileServices::exists(const char* name) {
  return sys::GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

// A new file takes the folder's inherited permissions, as every new file
// on Windows does.
Opened HostFileServices::create(const char* name, const FileFacts* /*like*/) {
  const HANDLE handle =
      sys::CreateFileA(name, GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    last_refusal = told();
    return {};
  }
  // A pipe or a device opens whatever the disposition, and is no new file:
  // it is left to open_write to tell, as is a file the host will not tell
  // of.
  Opened made{to_handle(handle), {}};
  if (!tell(handle, made.facts) || made.facts.kind != FileKind::regular) {
    last_refusal = told(false);
    sys::CloseHandle(handle);
    return {};
  }
  return made;
}

Opened HostFileServices::open_read(const char* name) {
  return open_existing(name, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
}

Opened HostFileServices::open_write(const char* name) {
  const Opened opened =
      open_existing(name, GENERIC_WRITE,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  // Windows denies a folder and a read-only file alike; the attributes,
  // looked at for the reason alone, tell which.
  if (opened.handle == kNoHandle && last_refusal.refusal == Refusal::denied) {
    const DWORD attributes = sys::GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        last_refusal.refusal = Refusal::folder;
      } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        last_refusal.refusal = Refusal::read_only;
      }
    }
  }
  return opened;
}

IoResult HostFileServices::read(Handle handle, char* buffer, std::size_t size) {
  DWORD got = 0;
  if (!sys::ReadFile(handle_of(handle), buffer, clamp(size), &got, nullptr)) {
    last_refusal = told();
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
  if (!sys::WriteFile(handle_of(handle), bytes, clamp(size), &put, &at_end)) {
    // A full disk; a user's disk quota used up is reported the same way.
    last_refusal = told();
    return {0, last_refusal.refusal == Refusal::no_room ? IoStatus::no_room
                                                        : IoStatus::refused};
  }
  return {put, IoStatus::ok};
}

bool HostFileServices::truncate(Handle handle, const char* /*name*/) {
  // Setting the end of the file keeps its attributes, unlike creating it
  // anew.
  if (sys::SetFilePointer(handle_of(handle), 0, nullptr, FILE_BEGIN) !=
          INVALID_SET_FILE_POINTER &&
      sys::SetEndOfFile(handle_of(handle)) != 0) {
    return true;
  }
  last_refusal = told();
  return false;
}

namespace {

// What name leads to, opened afresh: its identity and length from one
// call. A link is not followed, and nothing is asked that could disturb
// another program's use of the file. The link count is read last, from
// the open file: where the name leads to it, that is the count of the
// name's file after the look let go of the name, so that a name made
// meanwhile shows; where it leads elsewhere, the identity already tells.
bool named_facts(const char* name, HANDLE open, FileFacts& found) {
  const HANDLE named = sys::CreateFileA(
      name, 0, kShareAll | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool told = tell(named, found);
  sys::CloseHandle(named);
  BY_HANDLE_FILE_INFORMATION now;
  if (!told || sys::GetFileInformationByHandle(open, &now) == 0) return false;
  found.links = now.nNumberOfLinks;
  return true;
}

// Windows keeps every name of a file open without FILE_SHARE_DELETE from
// being renamed or removed. Under wine, a process of the host outside wine
// is bound by no sharing mode and may rename or link names at any time.
bool under_wine() {
  return sys::GetProcAddress(GetModuleHandleA("ntdll.dll"),
                             "wine_get_version") != nullptr;
}

// When the names or attributes of the file open as handle last changed:
// under wine, the change time of the host's file, which every new or lost
// link of it sets anew.
bool change_time(HANDLE handle, LONGLONG& time) {
  sys::IoStatusBlock status{};
  sys::BasicInformation basic{};
  if (sys::NtQueryInformationFile(handle, &status, &basic, sizeof basic,
                                  sys::kBasicInformation) < 0) {
    return false;
  }
  time = basic.changed.QuadPart;
  return true;
}

// A file system may keep change times to the tick of the host's clock, so
// that a change within the tick of the last one leaves the time as it was.
// Linux ticks a hundred times a second or more: once the clock is more
// than a tick past changed, every later change shows. The wait is bounded,
// should the clock be set back.
void wait_past_tick(LONGLONG changed) {
  constexpr LONGLONG kPastTick = 12LL * 10'000;  // 12 ms, in 100 ns units
  for (int waits = 0; waits < 25; ++waits) {
    FILETIME now;
    sys::GetSystemTimeAsFileTime(&now);
    const LONGLONG time =
        static_cast<LONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    if (time - changed > kPastTick) return;
    sys::Sleep(1);
  }
}

}  // namespace

// Waits out any rename under way in the folder of name. For a pattern with
// a wildcard, wine reads the folder with the host's own call, which waits
// while another process holds the folder for a rename; a look-up meanwhile
// may still find the name's old file. The pattern is name with its last
// letter a wildcard, so that little else in the folder is looked at. As it
// only waits, what it finds does not matter.
void HostFileServices::wait_out_renames(const char* name) {
  char pattern[MAX_PATH];
  const std::size_t length = std::strlen(name);
  if (length == 0 || length >= sizeof pattern) return;
  std::memcpy(pattern, name, length + 1);
  pattern[length - 1] = '?';
  WIN32_FIND_DATAA entry;
  const HANDLE search = sys::FindFirstFileA(pattern, &entry);
  if (search != INVALID_HANDLE_VALUE) sys::FindClose(search);
}

bool HostFileServices::names_can_move() { return under_wine(); }

bool HostFileServices::look(const char* name, Handle open, FileFacts& found) {
  if (!names_can_move()) return named_facts(name, handle_of(open), found);
  // Under wine the name is opened in one call and its file's links are
  // counted in the next. In between, a Linux process may put a file of its
  // own over a name that led to a file outside the folder: the count then
  // finds that file with only its name outside left, and it would pass for
  // the folder's own. So the look is held between two readings of the
  // open file's change time, which any link made or lost meanwhile sets
  // anew. Renames under way are waited out after the first reading: one
  // may have changed the links before it while a look-up still finds the
  // old file.
  LONGLONG before = 0;
  LONGLONG after = 0;
  if (!change_time(handle_of(open), before)) return false;
  wait_past_tick(before);
  wait_out_renames(name);
  return named_facts(name, handle_of(open), found) &&
         change_time(handle_of(open), after) && after == before;
}

std::optional<FileState> HostFileServices::state(Handle handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (sys::GetFileInformationByHandle(handle_of(handle), &info) == 0) {
    last_refusal = told();
    return std::nullopt;
  }
  return state_of(info);
}

LockState HostFileServices::try_lock(Handle handle) {
  // The whole file, however long it grows.
  OVERLAPPED whole{};
  if (sys::LockFileEx(handle_of(handle),
                      LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      MAXDWORD, MAXDWORD, &whole) != 0) {
    return LockState::held;
  }
  if (GetLastError() == ERROR_LOCK_VIOLATION) return LockState::busy;
  last_refusal = told();
  return LockState::refused;
}

void HostFileServices::pause() { sys::Sleep(kLockPauseMilliseconds); }

bool HostFileServices::close(Handle handle) {
  if (sys::CloseHandle(handle_of(handle)) != 0) return true;
  last_refusal = told();
  return false;
}

bool HostFileServices::list_names(NameSink& sink) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = sys::FindFirstFileA("*", &entry);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // empty
    last_refusal = told();
    return false;
  }
  do {
    sink.take(entry.cFileName);
  } while (sys::FindNextFileA(search, &entry));
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  if (!complete) last_refusal = told();
  sys::FindClose(search);
  return complete;
}

bool HostFileServices::reads_input(std::uint32_t /*owner*/) {
  // No owner is told: files are told apart by their ACLs, which a new file
  // inherits from its folder.
  return true;
}

}  // namespace hosts
