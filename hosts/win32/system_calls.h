// The Win32 calls of the Windows host, under names of its own. In the
// programs they are the system's functions themselves. The tests build the
// same layer with RATELOCK_SYSTEM_SEAM defined, where each name is a
// pointer the tests set, so that they can refuse or cut short any call the
// layer makes.
#ifndef HOSTS_WIN32_SYSTEM_CALLS_H_
#define HOSTS_WIN32_SYSTEM_CALLS_H_

#include <windows.h>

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
extern decltype(&::LockFileEx) LockFileEx;
extern decltype(&::ReadFile) ReadFile;
extern decltype(&::SetEndOfFile) SetEndOfFile;
extern decltype(&::SetFilePointer) SetFilePointer;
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
using ::LockFileEx;
using ::ReadFile;
using ::SetEndOfFile;
using ::SetFilePointer;
using ::WriteFile;
#endif

}  // namespace rewriter::sys

#endif  // HOSTS_WIN32_SYSTEM_CALLS_H_
