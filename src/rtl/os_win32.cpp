// The system interface on Windows: names are UTF-16, errors are GetLastError codes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rtl/ioerror.h"
#include "rtl/os.h"
#include "rtl/reparse_points.h"
#include "rtl/win32_calls.h"

namespace rtl::os {

int codeOf(unsigned long systemError) {
  switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DELETE_PENDING:  // a file on its way out, deleted while others hold it open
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
    case ERROR_FILE_EXISTS:            // another process took the output's name after its removal
    case ERROR_ALREADY_EXISTS:         // the same, for a rename
    case ERROR_CANT_RESOLVE_FILENAME:  // a loop of links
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

/// Closes `handle` on the way out of a call that has failed already: its own failure would say
/// nothing more.
int closedAfter(HANDLE handle, int code) {
  (void)sys::CloseHandle(handle);
  return code;
}

// Handles travel as integers above this file; here they are HANDLEs again.
HANDLE win(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
Handle ours(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

/// "\\?\" and the current directory, ending in a backslash: a name put after it reaches the
/// file system unaltered (trailing dots and blanks kept, CON or NUL a file like any other) and
/// past MAX_PATH. The run never changes directory, so it is read once; empty when it cannot
/// be read, and then the listing lists nothing.
const std::wstring& currentDirectoryPrefix() {
  static const std::wstring prefix = [] {
    std::wstring directory(MAX_PATH, L'\0');
    DWORD size = sys::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    if (size >= directory.size()) {
      directory.resize(size);
      size = sys::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data());
    }
    if (size == 0 || size >= directory.size()) {
      return std::wstring();
    }
    directory.resize(size);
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
      sys::CreateFileW(path.c_str(), access, share, nullptr, disposition,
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

int startup() {
  // A drive with no disk in it fails the operation instead of stopping the run at a dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A standard handle that is closed stays so: no file the run opens can take its place.
  return 0;
}

int openRead(const FileName& name, InputFile& input) {
  Handle opened = kNoHandle;
  if (const int code =
          openWith(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, 0, opened)) {
    return code;
  }
  // A disk file, or what took its place: a directory does not open without
  // FILE_FLAG_BACKUP_SEMANTICS, but a device may (Wine opens a Unix link to one).
  SetLastError(NO_ERROR);
  const DWORD type = sys::GetFileType(win(opened));
  int code = 0;
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    code = lastCode();
  } else if (type != FILE_TYPE_DISK) {
    code = code::kFileNotFound;
  }
  if (code != 0) {
    return closedAfter(win(opened), code);
  }
  input = {opened, false};  // the folder's access rules, not the input's, rule the output
  return 0;
}

namespace {

/// Which file a handle is open on, and how many names it has.
struct Identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  DWORD links = 0;
};

int identityOf(HANDLE handle, Identity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!sys::GetFileInformationByHandle(handle, &information)) {
    return lastCode();
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.index = std::uint64_t{information.nFileIndexHigh} << 32U | information.nFileIndexLow;
  identity.links = information.nNumberOfLinks;
  return 0;
}

bool sameFile(const Identity& one, const Identity& other) {
  return one.volume == other.volume && one.index == other.index;
}

/// `handle`, open on a reparse point itself, opened again through the file system filter that
/// owns the point (cloud files, deduplication ...): only that one can replace the file's data.
/// The same file, or refused when a link took its place in between. On failure `handle` is
/// open or kNoHandle.
int reopenThroughFilter(const FileName& name, Handle& handle) {
  Identity point;
  if (const int code = identityOf(win(handle), point)) {
    return code;
  }
  if (!sys::CloseHandle(win(std::exchange(handle, kNoHandle)))) {
    return lastCode();
  }
  Handle again = kNoHandle;
  int code = openWith(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0, again);
  if (code != 0) {
    return code;
  }
  Identity reopened;
  code = identityOf(win(again), reopened);
  if (code == 0 && !sameFile(reopened, point)) {
    code = code::kAccessDenied;
  }
  if (code != 0) {
    return closedAfter(win(again), code);
  }
  handle = again;
  return 0;
}

/// Makes `handle`, open on an existing output by its name itself, one that may be emptied:
/// a link is refused, a reparse point of another kind opened again through its filter.
int replaceable(const FileName& name, Handle& handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!sys::GetFileInformationByHandleEx(win(handle), FileAttributeTagInfo, &tag, sizeof tag)) {
    return lastCode();
  }
  switch (outputActionOf(tag.FileAttributes, tag.ReparseTag)) {
    case OutputAction::kReplace:
      return 0;
    case OutputAction::kReopen:
      return reopenThroughFilter(name, handle);
    case OutputAction::kRefuse:
      break;
  }
  return code::kAccessDenied;
}

// From Windows 10 1809 on, where the headers of Windows 7 do not reach.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

/// Takes the name that `opened` is open on away at once, as POSIX does: the file lives on
/// under its other names, and the name can be taken again while the input is still open.
/// `unsupported` where the system or the file system cannot.
int deleteAtOnce(HANDLE opened, bool& unsupported) {
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics;
  if (sys::SetFileInformationByHandle(opened, kFileDispositionInfoEx, &flags, sizeof flags)) {
    return 0;
  }
  const DWORD error = GetLastError();
  unsupported = error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
                error == ERROR_INVALID_FUNCTION;
  return unsupported ? 0 : codeOf(error);
}

/// `value` as `digits` lower-case hexadecimal digits.
std::wstring hex(std::uint64_t value, int digits) {
  std::wstring text(static_cast<std::size_t>(digits), L'0');
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit, value >>= 4U) {
    *digit = L"0123456789abcdef"[value & 0xFU];
  }
  return text;
}

/// Renames the file that `opened` is open on out of the way, to a name of the tool's own, and
/// marks it for deletion: it goes when the last handle on it closes (the input's, when it is
/// another name of it). A name taken already, by a user or by a run killed in between, is
/// passed over for the next one.
int deleteAside(HANDLE opened, const Identity& file) {
  constexpr int kTries = 64;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Short, whatever the output's name: "~lpt", the file's index and the attempt, in hex.
    const std::wstring aside =
        L"~lpt" + hex(file.index, 16) + L"." + hex(static_cast<std::uint64_t>(attempt), 2);
    std::vector<std::uint8_t> rename(sizeof(FILE_RENAME_INFO) + aside.size() * sizeof(wchar_t));
    auto* const to = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    to->ReplaceIfExists = FALSE;
    to->RootDirectory = nullptr;
    to->FileNameLength = static_cast<DWORD>(aside.size() * sizeof(wchar_t));
    std::copy(aside.begin(), aside.end(), to->FileName);
    if (!sys::SetFileInformationByHandle(opened, FileRenameInfo, to,
                                         static_cast<DWORD>(rename.size()))) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        continue;
      }
      return codeOf(error);
    }
    FILE_DISPOSITION_INFO deletion{TRUE};
    return sys::SetFileInformationByHandle(opened, FileDispositionInfo, &deletion, sizeof deletion)
               ? 0
               : lastCode();
  }
  return code::kAccessDenied;  // every name of ours taken: the folder is not ours to tidy
}

/// Removes `name`, a name of the file `file`, and no other.
int removeName(const FileName& name, const Identity& file) {
  Handle opened = kNoHandle;
  if (const int code =
          openWith(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, opened)) {
    return code;
  }
  Identity again;
  int code = identityOf(win(opened), again);
  if (code == 0 && !sameFile(again, file)) {
    code = code::kAccessDenied;  // another file took the name in between
  }
  bool unsupported = false;
  if (code == 0) {
    code = deleteAtOnce(win(opened), unsupported);
  }
  if (code == 0 && unsupported) {
    code = deleteAside(win(opened), file);
  }
  if (!sys::CloseHandle(win(opened)) && code == 0) {
    code = lastCode();
  }
  return code;
}

/// `handle` is open on the existing output `name`: empties it in place when that writes to no
/// other file, else makes a new file under `name` (see os.h).
int emptyOrReplace(const FileName& name, Handle input, Handle& handle) {
  Identity source;
  Identity output;
  if (const int code = identityOf(win(input), source)) {
    return code;
  }
  if (const int code = identityOf(win(handle), output)) {
    return code;
  }
  const bool isInput = sameFile(output, source);
  if (output.links <= 1) {
    if (isInput) {
      return code::kAccessDenied;  // the input's only name: removing it would lose the input
    }
    return sys::SetEndOfFile(win(handle)) ? 0 : lastCode();
  }
  if (!sys::CloseHandle(win(std::exchange(handle, kNoHandle)))) {
    return lastCode();
  }
  if (const int code = removeName(name, output)) {
    return code;
  }
  return openWith(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT,
                  handle);
}

}  // namespace

int createWrite(const FileName& name, const InputFile& input, Handle& handle) {
  // OPEN_ALWAYS and then truncating, not CREATE_ALWAYS: that one refuses to replace a file
  // whose hidden or system attribute the new one would not carry. FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself, not what it leads to, so that it can be refused before any change.
  // The folder's access rules decide who may read a new file.
  bool existed = false;
  if (const int code = openWith(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS,
                                FILE_FLAG_OPEN_REPARSE_POINT, handle, &existed)) {
    return code;
  }
  if (!existed) {
    return 0;
  }
  int code = replaceable(name, handle);
  if (code == 0) {
    code = emptyOrReplace(name, input.handle, handle);
  }
  if (code != 0 && handle != kNoHandle) {
    return closedAfter(win(std::exchange(handle, kNoHandle)), code);
  }
  return code;
}

int read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  DWORD count = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1U << 30));
  if (!sys::ReadFile(win(handle), into.data(), size, &count, nullptr)) {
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
  if (!sys::WriteFile(win(handle), bytes.data(), size, &count, nullptr)) {
    return lastCode();
  }
  written = count;
  return 0;
}

int close(Handle handle) {
  return sys::CloseHandle(win(handle)) ? 0 : lastCode();
}

Handle standardOutput() {
  return ours(GetStdHandle(STD_OUTPUT_HANDLE));
}
Handle standardError() {
  return ours(GetStdHandle(STD_ERROR_HANDLE));
}

bool isTerminal(Handle handle) {
  DWORD mode = 0;
  return sys::GetFileType(win(handle)) == FILE_TYPE_CHAR && sys::GetConsoleMode(win(handle), &mode);
}

bool isExistingFile(const FileName& name) {
  const std::wstring path = pathOf(name);
  const DWORD attributes = sys::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  // A link: what counts is its target, which opening follows.
  const HANDLE target =
      sys::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool isFile = sys::GetFileInformationByHandle(target, &information) &&
                      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // A name whose test cannot be finished is no file.
  return sys::CloseHandle(target) && isFile;
}

void listCurrentDirectory(const std::function<bool(FileNameView)>& wanted,
                          std::vector<FileName>& into) {
  const std::wstring& prefix = currentDirectoryPrefix();
  if (prefix.empty()) {
    return;
  }
  WIN32_FIND_DATAW entry{};
  // FindExInfoBasic: only the long name; the 8.3 alias is neither made nor matched.
  const HANDLE search =
      sys::FindFirstFileExW((prefix + L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    const FileNameView name = entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && wanted(name)) {
      into.emplace_back(name);
    }
  } while (sys::FindNextFileW(search, &entry));
  (void)sys::FindClose(search);  // the listing is whole: nothing is left to lose
}

namespace {

/// Code pages whose conversion takes no flags: UTF-8 and GB 18030 hold every character, and
/// the few others shift between character sets.
bool takesNoFlags(UINT codePage) {
  return codePage == CP_UTF8 || codePage == CP_UTF7 || codePage == 42 || codePage == 52936 ||
         codePage == 54936 || (codePage >= 50220 && codePage <= 50229) ||
         (codePage >= 57002 && codePage <= 57011);
}

}  // namespace

int toConsole(FileNameView name, std::string& bytes) {
  bytes.clear();
  if (name.empty()) {
    return 0;
  }
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) {
    codePage = GetACP();  // no console: the ANSI code page
  }
  // Without WC_NO_BEST_FIT_CHARS, a character the code page lacks becomes a look-alike: a
  // note sign a CR, an arrow an ESC, a fullwidth slash a slash.
  const bool plain = takesNoFlags(codePage);
  const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* const unknown = plain ? nullptr : "?";
  const int wide = static_cast<int>(name.size());
  const int size =
      sys::WideCharToMultiByte(codePage, flags, name.data(), wide, nullptr, 0, unknown, nullptr);
  if (size <= 0) {
    return lastCode();
  }
  bytes.resize(static_cast<std::size_t>(size));
  if (sys::WideCharToMultiByte(codePage, flags, name.data(), wide, bytes.data(), size, unknown,
                               nullptr) != size) {
    bytes.clear();
    return lastCode();
  }
  return 0;
}

}  // namespace rtl::os
