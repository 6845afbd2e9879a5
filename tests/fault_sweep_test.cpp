// Every call the run makes to the system, failing in turn with every code, and every read and
// write made short: the test build of the tool (tests/faulty_tool.cpp) in a small folder.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "io_messages.h"
#include "lisatext_fixture.h"
#include "run_expect.h"
#include "tool_runner.h"

namespace {

using e2e::Folder;
using e2e::Result;

/// The inputs, by name, and their lines: a small one, and one of several output blocks.
const std::map<std::string, std::vector<std::string>>& inputs() {
  static const std::map<std::string, std::vector<std::string>> all = [] {
    constexpr int kLines = 12000;
    std::vector<std::string> big;
    big.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      big.push_back(std::string(static_cast<std::size_t>(i % 9) * 2, ' ') + "WRITELN(" +
                    std::to_string(i) + ", '" + std::string(static_cast<std::size_t>(i % 60), 'z') +
                    "');");
    }
    return std::map<std::string, std::vector<std::string>>{
        {"SMALL.TEXT", {"PROGRAM SMALL;", "BEGIN", "  WRITELN('HI')", "END."}}, {"BIG.TEXT", big}};
  }();
  return all;
}

/// The folder every run starts from: the inputs, and (where the system shows a link to
/// nothing) one that is gone.
void layOut(const Folder& folder) {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> laidOut;
    for (const auto& [name, lines] : inputs()) {
      laidOut[name] = lisatext::layout(lines);
    }
    return laidOut;
  }();
  for (const auto& [name, bytes] : files) {
    folder.write(name, bytes);
  }
  folder.link("nowhere", "GONE.TEXT");
}

/// Runs the test build in `folder` with the fault that LPTCONV_FAULT describes.
Result runFaulty(const Folder& folder, const std::string& fault) {
  e2e::RunOptions options;
  options.environment.push_back("LPTCONV_FAULT=" + fault);
  return e2e::Process(folder, e2e::faultyToolCommand(), options).finish();
}

/// One call to the system, as the test build records it.
struct Call {
  std::string kind;    // exists, list, open, create, read, write, close
  std::string object;  // a name, "standard output"; empty for the listing
  std::size_t bytes = 0;
};

std::vector<Call> parseCalls(const std::string& text) {
  std::vector<Call> calls;
  for (const std::string& line : e2e::linesOf(text)) {
    Call call;
    const std::size_t blank = line.find(' ');
    call.kind = line.substr(0, blank);
    call.object = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (call.kind == "write") {
      const std::size_t last = call.object.rfind(' ');
      call.bytes = std::stoul(call.object.substr(last + 1));
      call.object.resize(last);
    }
    calls.push_back(call);
  }
  return calls;
}

/// A run without faults: the calls it makes, and what it makes of the folder.
struct CleanRun {
  std::vector<Call> calls;
  std::string out;
  std::vector<std::string> listed;  // the inputs, in the order of the run
  std::map<std::string, std::string> outputs;
};

const CleanRun& cleanRun() {
  static const CleanRun clean = [] {
    CleanRun run;
    const Folder folder;
    layOut(folder);
    const Result result = runFaulty(folder, "record");
    EXPECT_EQ(result.exitStatus, 0);
    run.calls = parseCalls(result.err);
    run.out = result.out;
    for (const Call& call : run.calls) {
      if (call.kind == "exists") {
        run.listed.push_back(call.object);
      }
    }
    for (const auto& [name, lines] : inputs()) {
      run.outputs[name] = folder.read(name + ".txt");
      EXPECT_EQ(run.outputs[name], lisatext::converted(lines)) << name;
    }
    return run;
  }();
  return clean;
}

bool isInput(const std::string& name) {
  return inputs().contains(name);
}

/// The console of a run that ends at once by no failure, but with `gone` taken as missing.
std::string consoleWithout(const std::string& gone) {
  std::string lines;
  for (const std::string& name : cleanRun().listed) {
    if (!isInput(name) || name == gone) {
      lines += "No such file " + name + "\r\n";
    }
  }
  return e2e::kBanner + lines + e2e::summary(cleanRun().listed.size());
}

/// The I/O error codes a call is failed with: the table's, and one the table does not know.
std::vector<int> codes() {
  const int unknown = e2e::testingWindowsBuild() ? 87 : 1005;  // a Windows error, and EIO
  return {2, 3, 4, 5, 100, 101, unknown};
}

std::string messageOf(int code) {
  return expected::ioMessages().at(code);
}

std::string verbOf(const std::string& kind) {
  static const std::map<std::string, std::string> verbs = {
      {"open", "opening"},  {"create", "creating"}, {"read", "reading"},
      {"write", "writing"}, {"close", "closing"},
  };
  return verbs.at(kind);
}

/// Checks the run in which call `at` (from 0) of the clean run failed with `code`.
void checkFailedAt(std::size_t at, int code, const Result& result, const Folder& folder) {
  const CleanRun& clean = cleanRun();
  const Call& failed = clean.calls[at];
  SCOPED_TRACE("call " + std::to_string(at + 1) + ": " + failed.kind + ' ' + failed.object +
               ", code " + std::to_string(code));

  if (failed.kind == "list") {  // an unreadable folder lists nothing and says nothing
    e2e::expectSuccess(result, "", 0);
    EXPECT_FALSE(folder.has("SMALL.TEXT.txt"));
    return;
  }
  if (failed.kind == "exists") {  // a name whose existence cannot be told is missing
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, consoleWithout(failed.object));
    EXPECT_EQ(result.err, "");
    for (const auto& [name, output] : clean.outputs) {
      if (name == failed.object) {
        EXPECT_FALSE(folder.has(name + ".txt")) << name;
      } else {
        EXPECT_EQ(folder.read(name + ".txt"), output) << name;
      }
    }
    return;
  }

  // Where the run was: how many inputs it had begun, whether the last one's output was
  // created, and how much of the console it had written.
  std::size_t begun = 0;
  bool outputCreated = false;
  std::size_t console = 0;
  for (std::size_t i = 0; i < at; ++i) {
    const Call& call = clean.calls[i];
    if (call.kind == "exists") {
      ++begun;
      outputCreated = false;
    } else if (call.kind == "create") {
      outputCreated = true;
    } else if (call.kind == "write" && call.object == "standard output") {
      console += call.bytes;
    }
  }
  const bool summaryLine = at + 1 == clean.calls.size();
  const bool inConverter = begun > 0 && !summaryLine;
  const std::string message = failed.kind == "write" ? messageOf(101) : messageOf(code);
  e2e::expectFailure(result, message,
                     std::string(inConverter ? "STRIPLISAFILE: " : "batchRun: ") +
                         verbOf(failed.kind) + ' ' + failed.object + " (",
                     inConverter);
  EXPECT_EQ(result.out, clean.out.substr(0, console));

  // Outputs finished before the failure are whole, the failing one is a part of its own,
  // later inputs have none.
  for (std::size_t i = 0; i < clean.listed.size(); ++i) {
    const std::string& name = clean.listed[i];
    const bool failing = inConverter && i + 1 == begun;
    if (!isInput(name) || i >= begun || (failing && !outputCreated)) {
      EXPECT_FALSE(folder.has(name + ".txt")) << name;
    } else if (failing) {
      EXPECT_TRUE(clean.outputs.at(name).starts_with(folder.read(name + ".txt"))) << name;
    } else {
      EXPECT_EQ(folder.read(name + ".txt"), clean.outputs.at(name)) << name;
    }
  }
}

TEST(FaultSweep, EveryCallFailsInTurnWithEveryCode) {
  const CleanRun& clean = cleanRun();
  ASSERT_FALSE(clean.calls.empty());
  ASSERT_EQ(clean.calls.back().kind, "write");  // the summary line
  std::size_t runs = 0;
  for (std::size_t at = 0; at < clean.calls.size(); ++at) {
    const std::string& kind = clean.calls[at].kind;
    // A yes-or-no call fails in one way only.
    const std::vector<int> tried =
        kind == "exists" || kind == "list" ? std::vector<int>{5} : codes();
    for (const int code : tried) {
      const Folder folder;
      layOut(folder);
      const Result result =
          runFaulty(folder, "fail " + std::to_string(at + 1) + ' ' + std::to_string(code));
      checkFailedAt(at, code, result, folder);
      ++runs;
      if (HasFailure()) {
        return;  // the first fault says enough
      }
    }
  }
  // One call past the last: the run completes as a clean one.
  const Folder folder;
  layOut(folder);
  const Result past = runFaulty(folder, "fail " + std::to_string(clean.calls.size() + 1) + " 5");
  EXPECT_EQ(past.exitStatus, 0) << past.err;
  EXPECT_EQ(past.out, clean.out);
  (void)std::printf("%zu calls to the system; %zu runs, each with one of them failing\n",
                    clean.calls.size(), runs);
}

TEST(FaultSweep, ShortReadsAndWritesChangeNothing) {
  const CleanRun& clean = cleanRun();
  for (const char* fault : {"short 1", "short random 1", "short random 2", "short random 3"}) {
    SCOPED_TRACE(fault);
    const Folder folder;
    layOut(folder);
    const Result result = runFaulty(folder, fault);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, clean.out);
    EXPECT_EQ(result.err, "");
    for (const auto& [name, output] : clean.outputs) {
      EXPECT_EQ(folder.read(name + ".txt"), output) << name;
    }
  }
}

}  // namespace
