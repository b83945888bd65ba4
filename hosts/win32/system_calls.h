// The Win32 calls of the Windows host, under names of its own. In the
// programs they are the system's functions themselves. The tests build the
// same layer with RATELOCK_SYSTEM_SEAM defined, where each name is a
// pointer the tests set, so that they can refuse or cut short any call the
// layer makes.
#ifndef HOSTS_WIN32_SYSTEM_CALLS_H_
#define HOSTS_WIN32_SYSTEM_CALLS_H_

#include <windows.h>

namespace rewriter::sys {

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

}  // namespace rewriter::sys

extern "C" __declspec(dllimport) LONG WINAPI
    NtQueryInformationFile(HANDLE file, rewriter::sys::IoStatusBlock* status,
                           void* information, ULONG size, int kind);
extern "C" __declspec(dllimport) LONG WINAPI
    NtQueryVolumeInformationFile(HANDLE file,
                                 rewriter::sys::IoStatusBlock* status,
                                 void* information, ULONG size, int kind);

namespace rewriter::sys {

#ifdef RATELOCK_SYSTEM_SEAM
extern decltype(&::CloseHandle) CloseHandle;
extern decltype(&::CreateFileA) CreateFileA;
extern decltype(&::FindClose) FindClose;
extern decltype(&::FindFirstFileA) FindFirstFileA;
extern decltype(&::FindNextFileA) FindNextFileA;
extern decltype(&::GetFileAttributesA) GetFileAttributesA;
extern decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
extern decltype(&::GetFileSizeEx) GetFileSizeEx;
extern decltype(&::GetFileType) GetFileType;
extern decltype(&::GetProcAddress) GetProcAddress;
extern decltype(&::GetSystemTimeAsFileTime) GetSystemTimeAsFileTime;
extern decltype(&::LockFileEx) LockFileEx;
extern decltype(&::NtQueryInformationFile) NtQueryInformationFile;
extern decltype(&::ReadFile) ReadFile;
extern decltype(&::SetEndOfFile) SetEndOfFile;
extern decltype(&::SetFilePointer) SetFilePointer;
extern decltype(&::Sleep) Sleep;
extern decltype(&::WriteFile) WriteFile;
#else
using ::CloseHandle;
using ::CreateFileA;
using ::FindClose;
using ::FindFirstFileA;
using ::FindNextFileA;
using ::GetFileAttributesA;
using ::GetFileInformationByHandle;
using ::GetFileSizeEx;
using ::GetFileType;
using ::GetProcAddress;
using ::GetSystemTimeAsFileTime;
using ::LockFileEx;
using ::NtQueryInformationFile;
using ::ReadFile;
using ::SetEndOfFile;
using ::SetFilePointer;
using ::Sleep;
using ::WriteFile;
#endif

}  // namespace rewriter::sys

#endif  // HOSTS_WIN32_SYSTEM_CALLS_H_
