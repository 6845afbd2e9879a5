// The Windows calls that os_win32.cpp makes and checks, all reached through rtl::sys: in the
// program they are the system's own functions; the test build compiles the layer over a set
// of its own that can fail any of them (tests/system_faults.h).
#pragma once

#ifdef LPTCONV_FAULTY_SYSTEM_CALLS
#include "system_faults.h"
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

namespace rtl::sys {
using ::CloseHandle;
using ::CreateFileW;
using ::FindClose;
using ::FindFirstFileExW;
using ::FindNextFileW;
using ::GetConsoleMode;
using ::GetCurrentDirectoryW;
using ::GetFileAttributesW;
using ::GetFileInformationByHandle;
using ::GetFileInformationByHandleEx;
using ::GetFileType;
using ::GetSecurityInfo;
using ::ReadFile;
using ::SetFileInformationByHandle;
using ::WideCharToMultiByte;
using ::WriteFile;
}  // namespace rtl::sys
#endif
