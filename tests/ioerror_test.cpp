// The I/O error codes: which system errors give which, and the messages they print.
#include "rtl/ioerror.h"

#include <gtest/gtest.h>

#include <vector>

#include "io_messages.h"
#include "rtl/os.h"
#include "system_errors.h"

namespace {

TEST(IoError, MessagesOfCodes) {
  for (const auto& [code, message] : expected::ioMessages()) {
    EXPECT_EQ(rtl::ioErrorMessage(code), message) << code;
  }
}

TEST(IoError, CodesOfSystemErrors) {
#ifdef _WIN32
  const std::vector<expected::SystemError>& errors = expected::windowsErrors();
#else
  const std::vector<expected::SystemError>& errors = expected::posixErrors();
#endif
  for (const auto& [name, error, code] : errors) {
    EXPECT_EQ(rtl::os::codeOf(error), code) << name;
  }
}

}  // namespace
