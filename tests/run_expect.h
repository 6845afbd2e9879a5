// What a run of the tool must print: the console lines, and the failure report's form.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tool_runner.h"

namespace e2e {

inline const std::string kBanner =
    "V1.0 Convert a  Lisa Pascal TEXT source to plain txt file, "
    "each *.TEXT here to *.TEXT.txt beside it\r\n";

/// True when `actual` holds the bytes of `expected`; else where they first differ, and a few
/// bytes of each from there. (The line diff that EXPECT_EQ prints needs memory quadratic in
/// the lines: a large output that differs would take the machine's.)
inline testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  constexpr std::size_t kShown = 40;
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first "
         << "differing at " << at << ": " << testing::PrintToString(actual.substr(at, kShown))
         << " instead of " << testing::PrintToString(expected.substr(at, kShown));
}

inline std::string summary(std::size_t count) {
  return "Convert finished, number of files converted " + std::to_string(count) + "\r\n";
}

inline void expectSuccess(const Result& result, const std::string& lines, std::size_t count) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + lines + summary(count));
  EXPECT_EQ(result.err, "");
}

/// The failure report: its first two lines exactly, then one location line that names what
/// failed (`doing` is a part of it) and, inside the converter, one for the call site; then
/// an empty line.
inline void expectFailure(const Result& result, const std::string& message,
                          const std::string& doing, bool inConverter) {
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 217);
  const std::string location = "  \\$[0-9A-F]{8}  [^\r\n]*\r\n";
  const std::regex report(
      "An unhandled exception occurred at \\$([0-9A-F]{8}):\r\n"
      "EInOutError: " +
      std::regex_replace(message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      "\r\n  \\$\\1  [^\r\n]*\r\n" + (inConverter ? location : "") + "\r\n");
  EXPECT_TRUE(std::regex_match(result.err, report)) << result.err;
  EXPECT_NE(result.err.find(doing), std::string::npos) << result.err;
}

}  // namespace e2e
