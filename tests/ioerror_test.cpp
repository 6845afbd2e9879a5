// The messages of the I/O error codes. Which system error gives which code, the fault sweep
// shows where a user sees it: in the report of a run whose system call failed with it.
#include "rtl/ioerror.h"

#include <gtest/gtest.h>

#include "io_messages.h"

namespace {

TEST(IoError, MessagesOfCodes) {
  for (const auto& [code, message] : expected::ioMessages()) {
    EXPECT_EQ(rtl::ioErrorMessage(code), message) << code;
  }
}

}  // namespace
