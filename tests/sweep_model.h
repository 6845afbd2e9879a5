// The fault sweeps' folder, the clean run they are measured against, and what a run with one
// failure must leave: the test build of the tool (tests/faulty_tool.cpp) in a small folder.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace sweep {

/// Lays out the folder every run starts from: a small input, one of several output blocks
/// whose output exists already, and (where the system shows a link to nothing) one that is
/// gone.
void layOut(const e2e::Folder& folder);

/// Runs the test build in `folder` with the faults that LPTCONV_FAULT describes.
e2e::Result runFaulty(const e2e::Folder& folder, const std::string& fault);

/// A call of the system layer, as the test build records it.
struct Call {
  std::string kind;    // startup, list, exists, open, create, read, write, close, terminal, console
  std::string object;  // a name, "standard output"; empty for the listing
  std::size_t bytes = 0;
};

/// A system call below it: "readdir", "WriteFile" ...; `within` is the layer call it is part of.
struct SystemCall {
  std::string kind;
  std::string object;
  std::size_t within = 0;
  std::size_t bytes = 0;  // of a write
};

/// A run without faults: the calls it makes, and what it makes of the folder.
struct CleanRun {
  std::vector<Call> calls;
  std::vector<SystemCall> systemCalls;
  std::string out;
  std::vector<std::string> listed;  // the names listed, in the order of the run
  std::map<std::string, std::string> outputs;
};

/// The clean run, made once for each set of `directives` it follows ("types unknown", say).
/// Each makes the same calls of the layer; the system calls below them may differ.
const CleanRun& cleanRun(const std::string& directives = "");

/// Checks a run that completed as a clean one would over `listing`, a part of the clean
/// listing in its order, with `gone` (when not empty) found missing.
void expectCompleteRun(const e2e::Result& result, const e2e::Folder& folder,
                       const std::vector<std::string>& listing, const std::string& gone = "");

/// Checks the run in which layer call `at` (from 0) of the clean run failed with the I/O
/// error `code`: the report, the console up to it, finished outputs whole, the failing one a
/// part of its own, later inputs untouched. Calls that answer yes or no answer no. A failing
/// write to the console may have handed `taken` of its bytes over before it failed. A failing
/// creation leaves an earlier output as it was, or, `removed` once its name was taken away
/// for the new file, none.
void expectFailedAt(std::size_t at, int code, const e2e::Result& result, const e2e::Folder& folder,
                    std::size_t taken = 0, bool removed = false);

/// Checks a run in which the reading of an input ended early, as if it ended at a read: a
/// clean end whose outputs but that one are whole, and that one a part of its own.
void expectInputCutShort(const std::string& input, const e2e::Result& result,
                         const e2e::Folder& folder);

}  // namespace sweep
