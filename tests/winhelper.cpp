// winhelper: what the Windows end-to-end cases need done on the Windows side.
//   winhelper hold FILE     opens FILE sharing nothing, prints "held", and keeps it open
//                           until its standard input ends
//   winhelper write FILE    the same, but opens FILE for writing and shares it with all
//   winhelper hide FILE     sets the hidden attribute of FILE
//   winhelper protect FILE  gives FILE a protected DACL of its own: full control for its
//                           owner, read for the built-in Users group
//   winhelper dacl FILE     prints the DACL of FILE in SDDL, and whether it is protected
//   winhelper map FILE      maps FILE into memory, prints "held", and keeps it mapped until
//                           its standard input ends
//   winhelper list          prints the entries of the current directory in the order the
//                           system lists them, one UTF-8 name a line
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

int list() {
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      FindFirstFileExW(L"*", FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    (void)std::fprintf(stderr, "cannot list: error %lu\n", GetLastError());
    return 1;
  }
  do {
    char name[4 * MAX_PATH];
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, entry.cFileName, -1, name, sizeof name, nullptr, nullptr);
    if (size > 1 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
      (void)std::printf("%s\n", name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return 0;
}

int protect(const wchar_t* file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Protected (P), full control for the owner (OW), read for the built-in Users (BU).
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;;FA;;;OW)(A;;FR;;;BU)", SDDL_REVISION_1, &descriptor, nullptr)) {
    (void)std::fprintf(stderr, "cannot make the descriptor: error %lu\n", GetLastError());
    return 1;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD error =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(file), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (error != ERROR_SUCCESS) {
    (void)std::fprintf(stderr, "cannot protect: error %lu\n", error);
    return 1;
  }
  return 0;
}

int printDacl(const wchar_t* file) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    (void)std::fprintf(stderr, "cannot read the DACL: error %lu\n", error);
    return 1;
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    (void)std::fprintf(stderr, "cannot write the DACL: error %lu\n", GetLastError());
    return 1;
  }
  (void)std::printf("%ls\n", text);
  LocalFree(text);
  LocalFree(descriptor);
  return 0;
}

int map(const wchar_t* file) {
  const HANDLE opened = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE mapping = opened == INVALID_HANDLE_VALUE
                             ? nullptr
                             : CreateFileMappingW(opened, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view = mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    (void)std::fprintf(stderr, "cannot map: error %lu\n", GetLastError());
    return 1;
  }
  (void)std::puts("held");
  (void)std::fflush(stdout);
  char line[16];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(opened);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"list") == 0) {
    return list();
  }
  if (argc != 3) {
    (void)std::fputs("usage: winhelper hold|write|hide|protect|dacl|map FILE, or winhelper list\n",
                     stderr);
    return 2;
  }
  const bool writing = std::wcscmp(argv[1], L"write") == 0;
  if (std::wcscmp(argv[1], L"hold") == 0 || writing) {
    const DWORD share = writing ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    const HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      (void)std::fprintf(stderr, "cannot open: error %lu\n", GetLastError());
      return 1;
    }
    (void)std::puts("held");
    (void)std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    CloseHandle(file);
    return 0;
  }
  if (std::wcscmp(argv[1], L"protect") == 0) {
    return protect(argv[2]);
  }
  if (std::wcscmp(argv[1], L"dacl") == 0) {
    return printDacl(argv[2]);
  }
  if (std::wcscmp(argv[1], L"map") == 0) {
    return map(argv[2]);
  }
  if (std::wcscmp(argv[1], L"hide") == 0) {
    const DWORD attributes = GetFileAttributesW(argv[2]);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(argv[2], attributes | FILE_ATTRIBUTE_HIDDEN)) {
      (void)std::fprintf(stderr, "cannot hide: error %lu\n", GetLastError());
      return 1;
    }
    return 0;
  }
  (void)std::fputs("usage: winhelper hold|write|hide|protect|dacl|map FILE, or winhelper list\n",
                   stderr);
  return 2;
}
