// Every call the run makes to the system layer, failing in turn with every I/O error code.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "sweep_model.h"
#include "tool_runner.h"

namespace {

using e2e::Folder;
using e2e::Result;

/// The I/O error codes a call is failed with: the table's, and one the table does not know.
std::vector<int> codes() {
  const int unknown = e2e::testingWindowsBuild() ? 87 : 1005;  // a Windows error, and EIO
  return {2, 3, 4, 5, 100, 101, unknown};
}

TEST(FaultSweep, EveryLayerCallFailsInTurnWithEveryCode) {
  const sweep::CleanRun& clean = sweep::cleanRun();
  ASSERT_FALSE(clean.calls.empty());
  ASSERT_EQ(clean.calls.back().kind, "write");  // the summary line
  std::size_t runs = 0;
  for (std::size_t at = 0; at < clean.calls.size(); ++at) {
    const std::string& kind = clean.calls[at].kind;
    // A yes-or-no call fails in one way only.
    const bool yesOrNo = kind == "exists" || kind == "list" || kind == "terminal";
    for (const int code : yesOrNo ? std::vector<int>{5} : codes()) {
      SCOPED_TRACE("call " + std::to_string(at + 1) + ": " + kind + ' ' + clean.calls[at].object +
                   ", code " + std::to_string(code));
      const Folder folder;
      sweep::layOut(folder);
      const Result result =
          sweep::runFaulty(folder, "fail " + std::to_string(at + 1) + ' ' + std::to_string(code));
      sweep::expectFailedAt(at, code, result, folder);
      ++runs;
      if (HasFailure()) {
        return;  // the first fault says enough
      }
    }
  }
  // One call past the last: the run completes as a clean one.
  const Folder folder;
  sweep::layOut(folder);
  const Result past =
      sweep::runFaulty(folder, "fail " + std::to_string(clean.calls.size() + 1) + " 5");
  sweep::expectCompleteRun(past, folder, clean.listed);
  (void)std::printf("%zu calls to the system layer; %zu runs, each with one of them failing\n",
                    clean.calls.size(), runs);
}

}  // namespace
