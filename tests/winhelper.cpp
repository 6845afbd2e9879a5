// winhelper: what the Windows end-to-end cases need done on the Windows side.
//   winhelper hold FILE     opens FILE sharing nothing, prints "held", and keeps it open
//                           until its standard input ends
//   winhelper write FILE    the same, but opens FILE for writing and shares it with all
//   winhelper hide FILE     sets the hidden attribute of FILE
//   winhelper list          prints the entries of the current directory in the order the
//                           system lists them, one UTF-8 name a line
#include <windows.h>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"list") == 0) {
    return list();
  }
  if (argc != 3) {
    (void)std::fputs("usage: winhelper hold|write|hide FILE, or winhelper list\n", stderr);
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
  if (std::wcscmp(argv[1], L"hide") == 0) {
    const DWORD attributes = GetFileAttributesW(argv[2]);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(argv[2], attributes | FILE_ATTRIBUTE_HIDDEN)) {
      (void)std::fprintf(stderr, "cannot hide: error %lu\n", GetLastError());
      return 1;
    }
    return 0;
  }
  (void)std::fputs("usage: winhelper hold|write|hide FILE, or winhelper list\n", stderr);
  return 2;
}
