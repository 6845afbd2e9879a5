// The I/O error codes: which system errors give which, and the messages they print.
#include "rtl/inout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

TEST(InOut, MessagesOfCodes) {
  const std::vector<std::pair<int, std::string>> messages = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "Access denied"},
      {100, "Read past end of file"},
      {101, "Disk Full"},
      {12, "Unknown Run-Time error : 012"},
      {87, "Unknown Run-Time error : 087"},
      {150, "Unknown Run-Time error : 150"},
      {1234, "Unknown Run-Time error : 1234"},
  };
  for (const auto& [code, message] : messages) {
    EXPECT_EQ(rtl::ioErrorMessage(code), message) << code;
  }
}

TEST(InOut, CodesOfSystemErrors) {
#ifdef _WIN32
  const std::vector<std::pair<unsigned long, int>> codes = {
      {ERROR_FILE_NOT_FOUND, 2},       {ERROR_PATH_NOT_FOUND, 3},      {ERROR_INVALID_NAME, 3},
      {ERROR_FILENAME_EXCED_RANGE, 3}, {ERROR_TOO_MANY_OPEN_FILES, 4}, {ERROR_ACCESS_DENIED, 5},
      {ERROR_SHARING_VIOLATION, 5},    {ERROR_LOCK_VIOLATION, 5},      {ERROR_DISK_FULL, 101},
      {ERROR_HANDLE_DISK_FULL, 101},   {ERROR_INVALID_PARAMETER, 87},  {ERROR_NOT_READY, 21},
  };
#else
  // Outside the table, 1000 + errno: the bare number could be mistaken for a table code.
  const std::vector<std::pair<unsigned long, int>> codes = {
      {ENOENT, 2}, {ENAMETOOLONG, 3}, {ENOTDIR, 3},  {EMFILE, 4}, {ENFILE, 4},
      {EACCES, 5}, {EPERM, 5},        {EISDIR, 5},   {EROFS, 5},  {ETXTBSY, 5},
      {ELOOP, 5},  {ENOSPC, 101},     {EDQUOT, 101}, {EIO, 1005}, {ENXIO, 1006},
  };
#endif
  for (const auto& [error, code] : codes) {
    EXPECT_EQ(rtl::os::codeOf(error), code) << "system error " << error;
  }
}

}  // namespace
