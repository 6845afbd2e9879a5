// The system calls of the test build's system layer: each one counted and recorded, and
// failed or made short when the fault plan says so (os_faults.h); otherwise the system's own.
// src/rtl/posix_calls.h and win32_calls.h take these in the test build.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

namespace rtl::sys {
// On a planned failure the handle stays open and keeps its name in the record.
BOOL CloseHandle(HANDLE handle);
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE model);
BOOL FindClose(HANDLE search);
HANDLE FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID entry,
                        FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags);
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW entry);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
// With statSaysFile set, the answer is FILE_ATTRIBUTE_ARCHIVE without asking the system, even for
// a path that does not exist.
DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                  DWORD size);
DWORD GetFileType(HANDLE file);
DWORD GetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                      PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// A verdict of kTakeNothing gives TRUE with `*got` 0, which reads as the end of the file, so `got`
// must not be null.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped);
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                DWORD size);
// `wideSize` must be a true count, not -1: the record converts exactly that many characters before
// the call.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideSize, LPSTR bytes,
                        int size, LPCCH unknown, LPBOOL usedUnknown);
BOOL WriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
}  // namespace rtl::sys
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace rtl::sys {
int close(int fd);
// Unlike close, this frees the stream even on a planned failure, so it must not be closed again.
int closedir(DIR* directory);
int faccessat(int folder, const char* path, int mode, int flags);
int fchmod(int fd, mode_t mode);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size);
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int fstat(int fd, struct ::stat* status);
int ftruncate(int fd, off_t size);
using ::getegid;  // neither can fail
using ::geteuid;
int isatty(int fd);
// With lstatSaysOther set, the lowest bit of st_ino is flipped, 6 becoming 7, so the file no
// longer matches its own fstat.
int lstat(const char* path, struct ::stat* status);
int open(const char* path, int flags, mode_t mode);
DIR* opendir(const char* path);
ssize_t read(int fd, void* buffer, size_t size);
// Null means the end or a failure, and errno tells them apart. A planned failure takes no entry
// from the stream.
dirent* readdir(DIR* directory);
// With statSaysFile set, only the type bits change: a directory's 040755 becomes 0100755.
int stat(const char* path, struct ::stat* status);
using ::umask;  // cannot fail
int unlink(const char* path);
ssize_t write(int fd, const void* bytes, size_t size);
}  // namespace rtl::sys
#endif
