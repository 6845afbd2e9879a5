/*
 * Prepares the folder the fault sweeps run the tool in, and compares what a run leaves there with
 * a recorded run without faults. layOut fills a fresh folder, runFaulty starts the tool in it, and
 * cleanRun does both once for each set of directives, parsing the recorded calls out of the run's
 * err text. From those calls and the index of a failing one, the expect functions work out the
 * report, the console text and the state of the outputs. The folder must be laid out before the
 * run, because the untouched check looks for the stale output written then.
 */
#include "sweep_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "io_messages.h"
#include "lisatext_fixture.h"
#include "run_expect.h"

namespace sweep {
namespace {

using e2e::Folder;
using e2e::Result;

const std::string kStale = "an output of an earlier run\r\n";
const std::string kReplaced = "BIG.TEXT";  // the input whose output exists before the run

/// The inputs, by name, and their lines: a small one, and one of several output blocks.
const std::map<std::string, std::vector<std::string>>& inputs() {
  static const std::map<std::string, std::vector<std::string>> all = [] {
    // Indents run from 0 to 16 blanks and the quoted text from 0 to 59 letters, so line lengths
    // vary. For i = 61, 61 % 9 = 7 gives 14 blanks and 61 % 60 = 1 gives one letter: WRITELN(61,
    // 'z');
    constexpr int kLines = 12000;
    std::vector<std::string> big;
    big.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      big.push_back(std::string(static_cast<std::size_t>(i % 9) * 2, ' ') + "WRITELN(" +
                    std::to_string(i) + ", '" + std::string(static_cast<std::size_t>(i % 60), 'z') +
                    "');");
    }
    return std::map<std::string, std::vector<std::string>>{
        {"SMALL.TEXT", {"PROGRAM SMALL;", "BEGIN", "  WRITELN('HI')", "END."}}, {kReplaced, big}};
  }();
  return all;
}

// False for the dangling link that layOut makes: it can be listed, but has no contents here and so
// no expected output.
bool isInput(const std::string& name) {
  return inputs().contains(name);
}

// Reads one call per line, in the order made. A line starting with "sys " belongs to the nearest
// layer call above it, so the order of the lines carries the nesting. A line without a blank is a
// kind alone, with an empty object.
std::vector<Call> parseCalls(const std::string& text, std::vector<SystemCall>& systemCalls) {
  std::vector<Call> calls;
  for (const std::string& line : e2e::linesOf(text)) {
    const bool system = line.starts_with("sys ");
    const std::string call = system ? line.substr(4) : line;
    const std::size_t blank = call.find(' ');
    std::string kind = call.substr(0, blank);
    std::string object = blank == std::string::npos ? "" : call.substr(blank + 1);
    std::size_t bytes = 0;
    if (kind == "write" || kind == "WriteFile") {
      // The count follows the last blank, since an object may hold blanks itself: "write standard
      // output 12" gives the object "standard output" and 12 bytes.
      const std::size_t last = object.rfind(' ');
      bytes = std::stoul(object.substr(last + 1));
      object.resize(last);
    }
    if (system) {
      EXPECT_FALSE(calls.empty()) << "a system call outside the layer: " << line;
      // The index of the latest layer call. With none yet, the check above has failed already and
      // 0 only keeps the subtraction from wrapping.
      systemCalls.push_back({kind, object, calls.empty() ? 0 : calls.size() - 1, bytes});
    } else {
      calls.push_back({kind, object, bytes});
    }
  }
  return calls;
}

std::string messageOf(int code) {
  return expected::ioMessages().at(code);
}

/// What the report says a layer call was doing, and of what.
std::string doingOf(const Call& call) {
  if (call.kind == "startup") {
    return "opening the standard streams";
  }
  static const std::map<std::string, std::string> verbs = {
      {"open", "opening"},  {"create", "creating"}, {"read", "reading"},
      {"write", "writing"}, {"close", "closing"},   {"console", "writing"},
  };
  // at() throws for a kind without a verb, such as "list", "exists" or "terminal"; expectFailedAt
  // returns for those before it asks.
  return verbs.at(call.kind) + ' ' + (call.kind == "console" ? "standard output" : call.object);
}

/// The output of `name` holds what it held before the run.
void expectUntouched(const Folder& folder, const std::string& name) {
  if (name == kReplaced) {
    EXPECT_EQ(folder.read(name + ".txt"), kStale) << name;
  } else {
    EXPECT_FALSE(folder.has(name + ".txt")) << name;
  }
}

}  // namespace

void layOut(const Folder& folder) {
  // Laid out once per process, as the sweeps make a new folder for each run.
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
  folder.write(kReplaced + ".txt", kStale);
  folder.link("nowhere", "GONE.TEXT");
}

Result runFaulty(const Folder& folder, const std::string& fault) {
  e2e::RunOptions options;
  options.environment.push_back("LPTCONV_FAULT=" + fault);
  // 16 << 20 is 16,777,216 bytes.
  options.fileSizeLimit = off_t{16} << 20;  // the folder's outputs are well below it
  return e2e::run(folder, e2e::faultyToolCommand(), options);
}

const CleanRun& cleanRun(const std::string& directives) {
  // Callers keep references to these runs while others are added; a std::map leaves its elements
  // in place on insertion.
  static std::map<std::string, CleanRun> runs;
  if (const auto made = runs.find(directives); made != runs.end()) {
    return made->second;
  }
  CleanRun run;
  const Folder folder;
  layOut(folder);
  const Result result = runFaulty(folder, "record;" + directives);
  EXPECT_EQ(result.exitStatus, 0);
  run.calls = parseCalls(result.err, run.systemCalls);
  run.out = result.out;
  for (const Call& call : run.calls) {
    if (call.kind == "exists") {
      run.listed.push_back(call.object);
    }
  }
  for (const auto& [name, lines] : inputs()) {
    run.outputs[name] = folder.read(name + ".txt");
    // The baseline is itself checked against the expected conversion, so that later comparisons do
    // not rest on a wrong run.
    EXPECT_TRUE(e2e::sameBytes(run.outputs[name], lisatext::converted(lines))) << name;
  }
  return runs.emplace(directives, run).first->second;
}

void expectCompleteRun(const Result& result, const Folder& folder,
                       const std::vector<std::string>& listing, const std::string& gone) {
  std::string lines;
  for (const std::string& name : listing) {
    if (!isInput(name) || name == gone) {
      lines += "No such file " + name + "\r\n";
    }
  }
  // The count passed includes the missing names, not just the converted ones.
  e2e::expectSuccess(result, lines, listing.size());
  for (const auto& [name, output] : cleanRun().outputs) {
    if (std::find(listing.begin(), listing.end(), name) == listing.end() || name == gone) {
      expectUntouched(folder, name);
    } else {
      EXPECT_TRUE(e2e::sameBytes(folder.read(name + ".txt"), output)) << name;
    }
  }
}

void expectFailedAt(std::size_t at, int code, const Result& result, const Folder& folder,
                    std::size_t taken, bool removed) {
  // `at` indexes the calls of the run without directives, even when the caller took it from a run
  // with some; this relies on both making the same layer calls.
  const CleanRun& clean = cleanRun();
  const Call& failed = clean.calls[at];
  if (failed.kind == "list") {  // an unreadable folder lists nothing and says nothing
    expectCompleteRun(result, folder, {});
    return;
  }
  if (failed.kind == "exists") {  // a name whose existence cannot be told is missing
    expectCompleteRun(result, folder, clean.listed, failed.object);
    return;
  }
  if (failed.kind == "terminal") {  // a console that cannot tell is none
    expectCompleteRun(result, folder, clean.listed);
    return;
  }

  // Where the run was: how many inputs it had begun, whether the last one's output was
  // created, and how much of the console it had written.
  std::size_t begun = 0;
  bool outputCreated = false;
  std::size_t console = 0;
  // Replays the calls before the failing one. An "exists" call starts the next input, so it also
  // resets whether an output was created.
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
  // The last call of the clean run comes after the inputs are done, so its failure is reported by
  // the batch, not the converter.
  const bool summaryLine = at + 1 == clean.calls.size();
  const bool inConverter = begun > 0 && !summaryLine;
  // A failed write reports 101 whatever `code` is; other calls report `code`.
  const std::string message = failed.kind == "write" ? messageOf(101) : messageOf(code);
  const char* const caller = inConverter                ? "STRIPLISAFILE: "
                             : failed.kind == "startup" ? "runProgram: "
                                                        : "batchRun: ";
  e2e::expectFailure(result, message, caller + doingOf(failed) + " (", inConverter);
  const bool toConsole = failed.kind == "write" && failed.object == "standard output";
  // With 40 bytes written by earlier calls and 6 taken by the failing console write, the first 46
  // bytes of the clean output are expected.
  EXPECT_EQ(result.out, clean.out.substr(0, console + (toConsole ? taken : 0)));

  // Outputs finished before the failure are whole, the failing one is a part of its own,
  // later inputs have none.
  for (std::size_t i = 0; i < clean.listed.size(); ++i) {
    const std::string& name = clean.listed[i];
    // `begun` is a count and `i` an index: with begun = 2, the input at index 1 is the failing
    // one.
    const bool failing = inConverter && i + 1 == begun;
    if (!isInput(name)) {
      continue;
    }
    // Must come before the next branch, which would expect the stale output still to be there.
    if (failing && !outputCreated && removed) {
      EXPECT_FALSE(folder.has(name + ".txt")) << name;
    } else if (i >= begun || (failing && !outputCreated)) {
      expectUntouched(folder, name);
    } else if (failing) {
      // An empty output passes too, being a prefix of any.
      EXPECT_TRUE(clean.outputs.at(name).starts_with(folder.read(name + ".txt"))) << name;
    } else {
      EXPECT_TRUE(e2e::sameBytes(folder.read(name + ".txt"), clean.outputs.at(name))) << name;
    }
  }
}

void expectInputCutShort(const std::string& input, const Result& result, const Folder& folder) {
  const CleanRun& clean = cleanRun();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, clean.out);
  for (const auto& [name, output] : clean.outputs) {
    const std::string made = folder.read(name + ".txt");
    if (name != input) {
      EXPECT_TRUE(e2e::sameBytes(made, output)) << name;
      continue;
    }
    // What was read, decoded, and the final line break.
    ASSERT_TRUE(made.ends_with("\r\n")) << name;
    // The final line break is left out of the comparison because the cut may fall inside a line,
    // where the clean output has more text instead.
    EXPECT_TRUE(output.starts_with(made.substr(0, made.size() - 2))) << name;
  }
}

}  // namespace sweep
