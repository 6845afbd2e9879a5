// The system interface on Windows: names are UTF-16, errors are GetLastError codes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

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
    case ERROR_USER_MAPPED_FILE:       // another program has the file mapped into memory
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

/// On failure GetLastError() still says why. A new file gets `security` where it is given.
int openWith(FileNameView name, DWORD access, DWORD share, DWORD disposition, DWORD flags,
             Handle& handle, SECURITY_ATTRIBUTES* security = nullptr) {
  const std::wstring path = pathOf(name);
  const HANDLE opened =
      sys::CreateFileW(path.c_str(), access, share, security, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return lastCode();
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
  input = {opened, false};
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

/// Renames the file that `opened` is open on to `to`, a name in its folder; false with the
/// error where it cannot.
bool renameTo(HANDLE opened, const std::wstring& to) {
  std::vector<std::uint8_t> rename(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), info->FileName);
  return sys::SetFileInformationByHandle(opened, FileRenameInfo, info,
                                         static_cast<DWORD>(rename.size())) != FALSE;
}

/// Renames the file that `opened` is open on, under `name`, out of the way, to a name of the
/// tool's own, and marks it for deletion: it goes when the last handle on it closes (the
/// input's, when it is another name of it). A name taken already, by a user or by a run killed
/// in between, is passed over for the next one. Where the mark fails, the file gets its name
/// back.
int deleteAside(HANDLE opened, const FileName& name, const Identity& file) {
  constexpr int kTries = 64;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Short, whatever the output's name: "~lpt", the file's index and the attempt, in hex.
    const std::wstring aside =
        L"~lpt" + hex(file.index, 16) + L"." + hex(static_cast<std::uint64_t>(attempt), 2);
    if (!renameTo(opened, aside)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        continue;
      }
      return codeOf(error);
    }
    FILE_DISPOSITION_INFO deletion{TRUE};
    if (sys::SetFileInformationByHandle(opened, FileDispositionInfo, &deletion, sizeof deletion)) {
      return 0;
    }
    const int code = lastCode();
    (void)renameTo(opened, std::wstring(name));  // the failure says what matters
    return code;
  }
  return code::kAccessDenied;  // every name of ours taken: the folder is not ours to tidy
}

/// The path of what `handle` is open on, below its volume's root: "\\dir\\name". Wine gives
/// the path that the file system resolved, links and all.
int volumePathOf(HANDLE handle, std::wstring& path) {
  // Room for the longest path there can be, 32,767 characters.
  std::vector<std::uint8_t> info(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* const name = reinterpret_cast<FILE_NAME_INFO*>(info.data());
  if (!sys::GetFileInformationByHandleEx(handle, FileNameInfo, name,
                                         static_cast<DWORD>(info.size()))) {
    return lastCode();
  }
  path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return 0;
}

/// Where the current directory is: its volume, and its path below the volume's root ending in
/// a backslash. Read the first time it is needed: the run never changes directory.
struct Folder {
  std::uint64_t volume = 0;
  std::wstring path;
};

int currentFolder(Folder& folder) {
  static Folder current;
  if (current.path.empty()) {
    const HANDLE opened = sys::CreateFileW(
        L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      return lastCode();
    }
    Folder read;
    Identity identity;
    int code = identityOf(opened, identity);
    if (code == 0) {
      code = volumePathOf(opened, read.path);
    }
    if (code != 0) {
      return closedAfter(opened, code);
    }
    if (!sys::CloseHandle(opened)) {
      return lastCode();
    }
    if (!read.path.ends_with(L'\\')) {
      read.path += L'\\';
    }
    read.volume = identity.volume;
    current = std::move(read);
  }
  folder = current;
  return 0;
}

/// Whether `there`, the file `file` opened by `name` in the current directory, is that name's
/// own entry there, and not what a link leads to: Wine follows a Unix link without a word,
/// even when asked not to, and would remove its target. In any letter case, as the file system
/// finds names.
int checkOwnName(HANDLE there, const Identity& file, FileNameView name) {
  Folder folder;
  std::wstring path;
  if (const int code = currentFolder(folder)) {
    return code;
  }
  if (const int code = volumePathOf(there, path)) {
    return code;
  }
  const std::size_t at = folder.path.size();
  const bool own =
      file.volume == folder.volume && path.size() == at + name.size() &&
      path.starts_with(folder.path) &&
      CompareStringOrdinal(path.data() + at, static_cast<int>(name.size()), name.data(),
                           static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  return own ? 0 : code::kAccessDenied;
}

/// Removes what is at the output `name` of `input`, so that a new file can take the name. It
/// is opened for deletion alone, by the name itself, never through a link: a link, a
/// directory, or the input's own file under its only name, is refused, and so is a file that
/// the runner may not delete (read-only among them), or that another program holds without
/// sharing its deletion. Deletion, not writing: an output made with its input's DACL may deny
/// its owner the writing, where the folder's rules let the owner replace it.
int removeExisting(const FileName& name, HANDLE input) {
  Handle there = kNoHandle;
  if (const int code = openWith(name, DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, there)) {
    return code;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  Identity source;
  Identity output;
  int code = 0;
  if (!sys::GetFileInformationByHandleEx(win(there), FileAttributeTagInfo, &tag, sizeof tag)) {
    code = lastCode();
  } else if (outputActionOf(tag.FileAttributes, tag.ReparseTag) == OutputAction::kRefuse) {
    code = code::kAccessDenied;
  } else if ((code = identityOf(win(there), output)) == 0 &&
             (code = checkOwnName(win(there), output, name)) == 0 &&
             (code = identityOf(input, source)) == 0 && sameFile(output, source) &&
             output.links <= 1) {
    code = code::kAccessDenied;  // the input's only name: removing it would lose the input
  }
  bool unsupported = false;
  if (code == 0) {
    code = deleteAtOnce(win(there), unsupported);
  }
  if (code == 0 && unsupported) {
    code = deleteAside(win(there), name, output);
  }
  if (!sys::CloseHandle(win(there)) && code == 0) {
    code = lastCode();
  }
  return code;
}

/// The input's DACL, for its output: it is given the same, protected from its folder's
/// inheritable entries, from its creation on, so that it lets no one in whom the input keeps
/// out. Always, not only where the input's entries are its own: a file moved in from a private
/// folder keeps the entries it inherited there, still marked as inherited.
class OutputSecurity {
 public:
  OutputSecurity() = default;
  OutputSecurity(const OutputSecurity&) = delete;
  OutputSecurity& operator=(const OutputSecurity&) = delete;
  ~OutputSecurity() {
    if (held_ != nullptr) {
      (void)LocalFree(held_);
    }
  }

  int readFrom(HANDLE input) {
    PACL dacl = nullptr;
    const DWORD error = sys::GetSecurityInfo(input, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &held_);
    if (error != ERROR_SUCCESS) {
      return codeOf(error);
    }
    if (dacl == nullptr) {
      return 0;  // no DACL lets everyone in: the folder's rules cannot allow more
    }
    // Each entry the output's own: none is left for the system to take as the folder's and
    // drop or replace.
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
      return lastCode();
    }
    for (DWORD index = 0; index < size.AceCount; ++index) {
      void* ace = nullptr;
      if (!GetAce(dacl, index, &ace)) {
        return lastCode();
      }
      static_cast<ACE_HEADER*>(ace)->AceFlags &= static_cast<BYTE>(~INHERITED_ACE);
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return lastCode();
    }
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    given_ = true;
    return 0;
  }

  /// For CreateFileW: the input's DACL, or none (the folder's rules).
  SECURITY_ATTRIBUTES* attributes() { return given_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR held_ = nullptr;  // GetSecurityInfo's, which holds the DACL
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool given_ = false;
};

/// Makes the new file `name`; `taken` when something is there already.
int createNew(const FileName& name, OutputSecurity& security, Handle& handle, bool& taken) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted at the name is never followed.
  const int code = openWith(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                            FILE_FLAG_OPEN_REPARSE_POINT, handle, security.attributes());
  taken = code != 0 && GetLastError() == ERROR_FILE_EXISTS;
  return code;
}

}  // namespace

int createWrite(const FileName& name, const InputFile& input, Handle& handle) {
  // Every output is a new file: what is at the name is removed first, never emptied, so that
  // nothing that holds it open sees the new text.
  OutputSecurity security;
  if (const int code = security.readFrom(win(input.handle))) {
    return code;
  }
  bool taken = false;
  const int code = createNew(name, security, handle, taken);
  if (!taken) {
    return code;
  }
  if (const int removed = removeExisting(name, win(input.handle))) {
    return removed;
  }
  return createNew(name, security, handle, taken);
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
