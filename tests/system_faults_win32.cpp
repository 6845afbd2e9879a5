// The test build's Windows system calls: counted, recorded, and failed or shortened on demand.
#include <algorithm>
#include <string>
#include <string_view>

#include "open_names.h"
#include "os_faults.h"
#include "system_faults.h"

namespace {

using faults::Verdict;

/// `wide` as UTF-8 for the record, converted without a call the plan counts.
std::string utf8(std::wstring_view wide) {
  std::string bytes(wide.size() * 3, '\0');
  bytes.resize(static_cast<std::size_t>(std::max(
      0, ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, nullptr))));
  return bytes;
}

/// The bare name at the end of `path`.
std::string nameIn(LPCWSTR path) {
  const std::wstring_view whole(path);
  const std::size_t slash = whole.find_last_of(L"\\/");
  return utf8(slash == std::wstring_view::npos ? whole : whole.substr(slash + 1));
}

/// What the layer has open, for the record.
faults::OpenNames<HANDLE>& openFiles() {
  static auto* const files = new faults::OpenNames<HANDLE>(  // outlives exit
      ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
  return *files;
}

std::string nameOf(HANDLE handle) {
  return openFiles().of(handle);
}

/// Counts and records a call; true, with the last error set, when it is to fail.
bool fails(const std::string& what, Verdict* verdict = nullptr) {
  const Verdict said = faults::systemCall();
  faults::recordSystemCall(what);
  if (verdict != nullptr) {
    *verdict = said;
  }
  if (said == Verdict::kFail) {
    ::SetLastError(static_cast<DWORD>(faults::plan().code));
    return true;
  }
  return false;
}

/// What a new file is given, for the record: nothing for its folder's rules; a DACL present
/// and protected, " protected"; " no DACL" where it is marked absent, which lets everyone in;
/// and " inherited" where an entry of it is still marked as the folder's.
std::string securityOf(const SECURITY_ATTRIBUTES* security) {
  if (security == nullptr) {
    return "";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorControl(security->lpSecurityDescriptor, &control, &revision) ||
      !::GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted)) {
    return " unreadable";
  }
  std::string said = present && dacl != nullptr ? "" : " no DACL";
  if ((control & SE_DACL_PROTECTED) != 0) {
    said += " protected";
  }
  ACL_SIZE_INFORMATION size{};
  if (dacl != nullptr && ::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
    for (DWORD index = 0; index < size.AceCount; ++index) {
      void* ace = nullptr;
      if (::GetAce(dacl, index, &ace) &&
          (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) != 0) {
        said += " inherited";
        break;
      }
    }
  }
  return said;
}

}  // namespace

namespace rtl::sys {

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE model) {
  const std::string name = nameIn(path);
  std::string creating;
  if (disposition == CREATE_NEW) {
    creating = " new" + securityOf(security);
  }
  if (fails("CreateFileW " + name + creating)) {
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE opened = ::CreateFileW(path, access, share, security, disposition, flags, model);
  if (opened != INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();  // ERROR_ALREADY_EXISTS tells of a file replaced
    openFiles().add(opened, name);
    ::SetLastError(error);
  }
  return opened;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
  Verdict verdict = Verdict::kPass;
  if (fails("ReadFile " + nameOf(file), &verdict)) {
    return FALSE;
  }
  if (verdict == Verdict::kTakeNothing) {
    *got = 0;
    return TRUE;
  }
  return ::ReadFile(file, buffer, static_cast<DWORD>(faults::allowed(size, verdict)), got,
                    overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  Verdict verdict = Verdict::kPass;
  if (fails("WriteFile " + nameOf(file) + ' ' + std::to_string(size), &verdict)) {
    return FALSE;
  }
  if (verdict == Verdict::kTakeNothing) {
    *written = 0;
    return TRUE;
  }
  return ::WriteFile(file, bytes, static_cast<DWORD>(faults::allowed(size, verdict)), written,
                     overlapped);
}

BOOL CloseHandle(HANDLE handle) {
  if (fails("CloseHandle " + nameOf(handle))) {
    return FALSE;  // the handle is left to the end of the process
  }
  openFiles().forget(handle);
  return ::CloseHandle(handle);
}

BOOL FindClose(HANDLE search) {
  if (fails("FindClose")) {
    return FALSE;  // the search is left to the end of the process
  }
  return ::FindClose(search);
}

HANDLE FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID entry,
                        FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
  if (fails("FindFirstFileExW")) {
    return INVALID_HANDLE_VALUE;
  }
  return ::FindFirstFileExW(pattern, level, entry, search, filter, flags);
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW entry) {
  // Recorded with the entry it gives, so that a test knows which one a failure cuts off.
  if (faults::systemCall() == Verdict::kFail) {
    faults::recordSystemCall("FindNextFileW");
    ::SetLastError(static_cast<DWORD>(faults::plan().code));
    return FALSE;
  }
  const BOOL found = ::FindNextFileW(search, entry);
  const DWORD error = ::GetLastError();
  faults::recordSystemCall(found ? "FindNextFileW " + utf8(entry->cFileName) : "FindNextFileW");
  ::SetLastError(error);
  return found;
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  if (fails("GetConsoleMode " + nameOf(console))) {
    return FALSE;
  }
  return ::GetConsoleMode(console, mode);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  if (fails("GetCurrentDirectoryW")) {
    return 0;
  }
  return ::GetCurrentDirectoryW(size, buffer);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  if (fails("GetFileAttributesW " + nameIn(path))) {
    return INVALID_FILE_ATTRIBUTES;
  }
  if (faults::plan().statSaysFile) {
    return FILE_ATTRIBUTE_ARCHIVE;
  }
  return ::GetFileAttributesW(path);
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  if (fails("GetFileInformationByHandle " + nameOf(file))) {
    return FALSE;
  }
  if (!::GetFileInformationByHandle(file, information)) {
    return FALSE;
  }
  const faults::Plan& plan = faults::plan();
  if (plan.sameIndex) {
    information->nFileIndexHigh = 0;
    information->nFileIndexLow = 1;
  }
  if (!plan.otherVolume.empty() && nameOf(file) == plan.otherVolume) {
    information->dwVolumeSerialNumber ^= 1U;
  }
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                  DWORD size) {
  if (fails("GetFileInformationByHandleEx " + nameOf(file))) {
    return FALSE;
  }
  if (!::GetFileInformationByHandleEx(file, kind, information, size)) {
    return FALSE;
  }
  if (kind == FileAttributeTagInfo && faults::plan().reparseTag != 0) {
    auto* const tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
    tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    tag->ReparseTag = static_cast<DWORD>(faults::plan().reparseTag);
  }
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  if (fails("GetFileType " + nameOf(file))) {
    return FILE_TYPE_UNKNOWN;
  }
  return ::GetFileType(file);
}

DWORD GetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION wanted, PSID* owner,
                      PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (fails("GetSecurityInfo " + nameOf(object))) {
    return static_cast<DWORD>(faults::plan().code);
  }
  const DWORD error = ::GetSecurityInfo(object, type, wanted, owner, group, dacl, sacl, descriptor);
  ACL_SIZE_INFORMATION size{};
  if (error == ERROR_SUCCESS && faults::plan().inheritedAces && dacl != nullptr &&
      *dacl != nullptr && ::GetAclInformation(*dacl, &size, sizeof size, AclSizeInformation)) {
    for (DWORD index = 0; index < size.AceCount; ++index) {
      void* ace = nullptr;
      if (::GetAce(*dacl, index, &ace)) {
        static_cast<ACE_HEADER*>(ace)->AceFlags |= INHERITED_ACE;
      }
    }
  }
  return error;
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                DWORD size) {
  // What it does, by its class: "rename", "delete", or "delete at once" (POSIX semantics).
  const char* doing = kind == FileRenameInfo        ? " rename"
                      : kind == FileDispositionInfo ? " delete"
                                                    : " delete at once";
  if (fails("SetFileInformationByHandle " + nameOf(file) + doing)) {
    return FALSE;
  }
  return ::SetFileInformationByHandle(file, kind, information, size);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideSize, LPSTR bytes,
                        int size, LPCCH unknown, LPBOOL usedUnknown) {
  if (fails("WideCharToMultiByte " + utf8({wide, static_cast<std::size_t>(wideSize)}))) {
    return 0;
  }
  return ::WideCharToMultiByte(codePage, flags, wide, wideSize, bytes, size, unknown, usedUnknown);
}

}  // namespace rtl::sys
