// The failure report in full, for a file and for a terminal.
#include "rtl/errorreport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The report names the failed operation and the call into the converter; the digits of a
// place are the same in every build (these are the README's).
TEST(ErrorReport, ReportOfAFailure) {
  const rtl::Place converter("/src/striplisafile.cpp", 37, "STRIPLISAFILE");
  const rtl::CallSite site(rtl::Place("C:\\src\\batchrun.cpp", 24, "batchRun"));
  const rtl::EInOutError error(101, "writing", rtl::nameFromAscii("A\x1B[2J.TEXT.txt"), converter);
  const std::string lines =
      "An unhandled exception occurred at $F8F8DDD5:\r\n"
      "EInOutError: Disk Full\r\n"
      "  $F8F8DDD5  STRIPLISAFILE: writing A%s[2J.TEXT.txt (striplisafile.cpp:37)\r\n"
      "  $97A65901  called from batchRun (batchrun.cpp:24)\r\n"
      "\r\n";
  const auto withName = [&](const std::string& escape) {
    std::string report = lines;
    return report.replace(report.find("%s"), 2, escape);
  };
  EXPECT_EQ(rtl::reportOf(error), withName("\x1B"));
  EXPECT_EQ(rtl::reportOf(error, true), withName("?"));  // for a terminal
}

}  // namespace
