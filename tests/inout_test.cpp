// The I/O error codes: which system errors give which, and the messages they print.
#include "rtl/inout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "io_messages.h"
#include "rtl/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {

TEST(InOut, MessagesOfCodes) {
  for (const auto& [code, message] : expected::ioMessages()) {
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
