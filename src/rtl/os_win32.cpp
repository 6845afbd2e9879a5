// The system interface on 32-bit Windows: names are UTF-16, errors are GetLastError codes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "rtl/inout.h"
#include "rtl/os.h"

namespace rtl::os {

int codeOf(unsigned long systemError) {
  switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
      return code::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return code::kInvalidFilename;
    case ERROR_TOO_MANY_OPEN_FILES:
      return code::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return code::kAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return code::kDiskFull;
    default:
      return static_cast<int>(systemError);
  }
}

namespace {

int lastCode() {
  return codeOf(GetLastError());
}

// Handles travel as integers above this file; here they are HANDLEs again.
HANDLE win(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
Handle ours(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

/// "\\?\" and the current directory, ending in a backslash: a name put after it reaches the
/// file system unaltered (trailing dots and blanks kept) and past MAX_PATH. The run never
/// changes directory, so it is read once.
const std::wstring& currentDirectoryPrefix() {
  static const std::wstring prefix = [] {
    std::wstring directory(MAX_PATH, L'\0');
    DWORD size = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (size >= directory.size()) {
      directory.resize(size);
      size = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    }
    directory.resize(size);
    if (size == 0) {
      return std::wstring();  // names stay relative; the system says what fails
    }
    if (directory.back() != L'\\') {
      directory += L'\\';
    }
    if (directory.starts_with(L"\\\\?\\")) {
      return directory;
    }
    if (directory.starts_with(L"\\\\")) {
      return L"\\\\?\\UNC\\" + directory.substr(2);
    }
    return L"\\\\?\\" + directory;
  }();
  return prefix;
}

std::wstring pathOf(FileNameView name) {
  return currentDirectoryPrefix() + std::wstring(name);
}

/// `existed`, when given, tells whether OPEN_ALWAYS found the file there.
int openWith(FileNameView name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
             Handle& handle, bool* existed = nullptr) {
  const std::wstring path = pathOf(name);
  const HANDLE opened =
      CreateFileW(path.c_str(), access, share, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
  const DWORD error = GetLastError();
  if (opened == INVALID_HANDLE_VALUE) {
    return codeOf(error);
  }
  if (existed != nullptr) {
    *existed = error == ERROR_ALREADY_EXISTS;
  }
  handle = ours(opened);
  return 0;
}

}  // namespace

void startup() {
  // A drive with no disk in it fails the operation instead of stopping the run at a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

int openRead(const FileName& name, Handle& handle) {
  return openWith(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  OPEN_EXISTING, 0, handle);
}

/// What `opened`, an existing file, is: 0 when an ordinary file that may be emptied, else the
/// code to refuse it with.
int refusalOf(HANDLE opened) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(opened, &information)) {
    return lastCode();
  }
  // A link or another reparse point: the text must not go where it leads.
  return (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? code::kAccessDenied
                                                                            : 0;
}

int createWrite(const FileName& name, Handle /*accessOf: the folder's ACLs apply*/,
                Handle& handle) {
  // OPEN_ALWAYS and then truncating, not CREATE_ALWAYS: that one refuses to replace a file
  // whose hidden or system attribute the new one would not carry. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself, not what it leads to, so that it can be refused before any change.
  bool existed = false;
  if (const int code = openWith(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                                FILE_FLAG_OPEN_REPARSE_POINT, handle, &existed)) {
    return code;
  }
  if (existed) {
    int code = refusalOf(win(handle));
    if (code == 0 && !SetEndOfFile(win(handle))) {
      code = lastCode();
    }
    if (code != 0) {
      CloseHandle(win(handle));
      handle = kNoHandle;
      return code;
    }
  }
  return 0;
}

int read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  DWORD count = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1U << 30));
  if (!ReadFile(win(handle), into.data(), size, &count, nullptr)) {
    const DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) {
      return codeOf(error);
    }
    count = 0;
  }
  got = count;
  return 0;
}

int write(Handle handle, std::span<const std::uint8_t> bytes, std::size_t& written) {
  DWORD count = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
  if (!WriteFile(win(handle), bytes.data(), size, &count, nullptr)) {
    return lastCode();
  }
  written = count;
  return 0;
}

int close(Handle handle) {
  return CloseHandle(win(handle)) ? 0 : lastCode();
}

Handle standardOutput() {
  return ours(GetStdHandle(STD_OUTPUT_HANDLE));
}
Handle standardError() {
  return ours(GetStdHandle(STD_ERROR_HANDLE));
}

bool isTerminal(Handle handle) {
  DWORD mode = 0;
  return GetFileType(win(handle)) == FILE_TYPE_CHAR && GetConsoleMode(win(handle), &mode);
}

bool isExistingFile(const FileName& name) {
  const std::wstring path = pathOf(name);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  // A link: what counts is its target, which opening follows.
  const HANDLE target =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool isFile = GetFileInformationByHandle(target, &information) &&
                      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(target);
  return isFile;
}

void listCurrentDirectory(const std::function<bool(FileNameView)>& wanted,
                          std::vector<FileName>& into) {
  WIN32_FIND_DATAW entry{};
  // FindExInfoBasic: only the long name; the 8.3 alias is neither made nor matched.
  const HANDLE search =
      FindFirstFileExW((currentDirectoryPrefix() + L"*").c_str(), FindExInfoBasic, &entry,
                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const FileNameView name = entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && wanted(name)) {
      into.emplace_back(name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

std::string toConsole(FileNameView name) {
  if (name.empty()) {
    return {};
  }
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) {
    codePage = GetACP();  // no console: the ANSI code page
  }
  const int wide = static_cast<int>(name.size());
  const int size =
      WideCharToMultiByte(codePage, 0, name.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(codePage, 0, name.data(), wide, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace rtl::os
