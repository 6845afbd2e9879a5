// The I/O error codes: which system errors give which, and the messages they print.
#include "rtl/inout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_messages.h"
#include "rtl/os.h"
#include "system_errors.h"

namespace {

TEST(InOut, MessagesOfCodes) {
  for (const auto& [code, message] : expected::ioMessages()) {
    EXPECT_EQ(rtl::ioErrorMessage(code), message) << code;
  }
}

TEST(InOut, CodesOfSystemErrors) {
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
