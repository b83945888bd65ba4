#include "rewriter/host_file_services.h"

#include <windows.h>

#include <algorithm>
#include <climits>

namespace rewriter {
namespace {

// Other programs may open the door files at the same time, as DOS's
// compatibility mode let them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE handle_of(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle to_handle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoHandle
                                        : reinterpret_cast<Handle>(handle);
}

Handle open_existing(const char* name, DWORD access) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all.
  return to_handle(CreateFileA(name, access, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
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
  return to_handle(CreateFileA(name, GENERIC_WRITE, kShareAll, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

Handle HostFileServices::open_read(const char* name) {
  return open_existing(name, GENERIC_READ);
}

Handle HostFileServices::open_write(const char* name) {
  const Handle handle = open_existing(name, GENERIC_WRITE);
  // Windows refuses to write a read-only file, but a host that only
  // emulates it may let an administrator through; ask the handle.
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != kNoHandle &&
      GetFileInformationByHandle(handle_of(handle), &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    CloseHandle(handle_of(handle));
    return kNoHandle;
  }
  return handle;
}

IoResult HostFileServices::read(Handle handle, char* buffer,
                                 std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle_of(handle), buffer, clamp(size), &got, nullptr)) {
    return {0, IoStatus::refused};
  }
  return {got, IoStatus::ok};
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                  std::size_t size) {
  DWORD put = 0;
  if (!WriteFile(handle_of(handle), bytes, clamp(size), &put, nullptr)) {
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
