// The Win32 calls of the Windows host, each written once, as a row of the
// table below. In the programs each is the system's function itself. The
// tests build the same layer with RATELOCK_SYSTEM_SEAM defined, where each
// name is a pointer to the tests' own version of the call
// (tests/hosts/win32_system_seam.cc), so that they can refuse or cut short
// any call the layer makes.
#ifndef HOSTS_WIN32_SYSTEM_CALLS_H_
#define HOSTS_WIN32_SYSTEM_CALLS_H_

#include <windows.h>

namespace hosts::win32::sys {

// ntdll's account of an open file, for what kernel32 has no call for on
// every Windows these programs run on: when the file's names or
// attributes last changed, and (for the console) a file's number and
// volume where a handle gives no more. No header of the compiler's declares it
// for a program, so it is declared here.
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
struct BasicInformation {
  LARGE_INTEGER created;
  LARGE_INTEGER accessed;
  LARGE_INTEGER written;
  LARGE_INTEGER changed;
  ULONG attributes;
  ULONG padding;  // counted in the size the system asks for
};
static_assert(sizeof(BasicInformation) == 40);
constexpr int kBasicInformation = 4;

}  // namespace hosts::win32::sys

extern "C" __declspec(dllimport) LONG WINAPI
    NtQueryInformationFile(HANDLE file,
                           hosts::win32::sys::IoStatusBlock* status,
                           void* information, ULONG size, int kind);
extern "C" __declspec(dllimport) LONG WINAPI
    NtQueryVolumeInformationFile(HANDLE file,
                                 hosts::win32::sys::IoStatusBlock* status,
                                 void* information, ULONG size, int kind);

// One row a call: the name the layer calls it by, the system's function,
// and whether the seam counts it among the calls of a run, each of which
// a fault sweep makes fail in turn. The clock's reading and the wait are
// not counted, so that a sweep does not go through every step of a wait.
#define RATELOCK_SYSTEM_CALLS(CALL)                                       \
  CALL(CloseHandle, ::CloseHandle, counted)                               \
  CALL(CreateFileA, ::CreateFileA, counted)                               \
  CALL(FindClose, ::FindClose, counted)                                   \
  CALL(FindFirstFileA, ::FindFirstFileA, counted)                         \
  CALL(FindNextFileA, ::FindNextFileA, counted)                           \
  CALL(GetFileAttributesA, ::GetFileAttributesA, counted)                 \
  CALL(GetFileInformationByHandle, ::GetFileInformationByHandle, counted) \
  CALL(GetFileType, ::GetFileType, counted)                               \
  CALL(GetProcAddress, ::GetProcAddress, counted)                         \
  CALL(GetSystemTimeAsFileTime, ::GetSystemTimeAsFileTime, uncounted)     \
  CALL(LockFileEx, ::LockFileEx, counted)                                 \
  CALL(NtQueryInformationFile, ::NtQueryInformationFile, counted)         \
  CALL(ReadFile, ::ReadFile, counted)                                     \
  CALL(SetEndOfFile, ::SetEndOfFile, counted)                             \
  CALL(SetFilePointer, ::SetFilePointer, counted)                         \
  CALL(Sleep, ::Sleep, uncounted)                                         \
  CALL(WriteFile, ::WriteFile, counted)

namespace hosts::win32::sys {

#ifdef RATELOCK_SYSTEM_SEAM
#define RATELOCK_SEAM_POINTER(name, function, counts) \
  extern decltype(&function) name;
#else
#define RATELOCK_SEAM_POINTER(name, function, counts) using function;
#endif
RATELOCK_SYSTEM_CALLS(RATELOCK_SEAM_POINTER)
#undef RATELOCK_SEAM_POINTER

}  // namespace hosts::win32::sys

#endif  // HOSTS_WIN32_SYSTEM_CALLS_H_
