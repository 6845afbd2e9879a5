// Every system call below the system layer, failing in turn with every error the layer knows
// and one it does not, taking nothing, or made short: its checks and its error mapping, run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sweep_model.h"
#include "system_errors.h"
#include "tool_runner.h"

namespace {

using e2e::Folder;
using e2e::Result;
using sweep::CleanRun;
using sweep::SystemCall;

const std::vector<expected::SystemError>& systemErrors() {
  return e2e::testingWindowsBuild() ? expected::windowsErrors() : expected::posixErrors();
}

bool isRead(const SystemCall& call) {
  return call.kind == "read" || call.kind == "ReadFile";
}

bool isWrite(const SystemCall& call) {
  return call.kind == "write" || call.kind == "WriteFile";
}

/// The errors a call is failed with: every one the layer maps to a code, one it does not,
/// and for reads and writes those it takes as no failure.
std::vector<unsigned long> errorsFor(const SystemCall& call) {
  std::vector<unsigned long> errors;
  for (const expected::SystemError& error : systemErrors()) {
    // An exclusive creation's EEXIST is an answer that the layer acts on, by looking at what is
    // there; no other open can give it.
    if (!(error.error == expected::kPosixExists && call.kind == "open") &&
        !(error.error == expected::kWindowsExists && call.kind == "CreateFileW" &&
          call.object.find(" new") != std::string::npos)) {
      errors.push_back(error.error);
    }
  }
  if (e2e::testingWindowsBuild() && isRead(call)) {
    const std::vector<unsigned long>& ends = expected::windowsEndsOfFile();
    errors.insert(errors.end(), ends.begin(), ends.end());
  }
  if (!e2e::testingWindowsBuild() && (isRead(call) || isWrite(call))) {
    errors.push_back(expected::kPosixRetried);
  }
  if (call.kind == "SetFileInformationByHandle" && call.object.ends_with(" delete at once")) {
    errors.insert(errors.end(), {50, 1});  // not supported, invalid function
  }
  if (!e2e::testingWindowsBuild() && call.kind == "fgetxattr") {
    errors.insert(errors.end(), {61, 95, 34});  // no ACL, no ACLs here; one that grew: asked again
  }
  if (!e2e::testingWindowsBuild() && call.kind == "fsetxattr") {
    errors.push_back(95);  // no ACLs on the file system: the permission bits alone
  }
  if (call.kind == "fchmod") {
    errors.insert(errors.end(), {38, 95});  // a file system whose modes are fixed (FAT)
  }
  return errors;
}

int codeOf(unsigned long error) {
  for (const expected::SystemError& known : systemErrors()) {
    if (known.error == error) {
      return known.code;
    }
  }
  ADD_FAILURE() << "no code for system error " << error;
  return 0;
}

bool isLink(const std::string& name) {
  return name == "GONE.TEXT";  // the one link of the folder
}

/// What the listing holds when system call `at`, a part of it, fails.
std::vector<std::string> listingWhenFailing(const CleanRun& clean, std::size_t at) {
  const SystemCall& failed = clean.systemCalls[at];
  if (failed.kind == "closedir" || failed.kind == "FindClose") {
    return clean.listed;  // the listing is whole by then
  }
  std::vector<std::string> listing;
  const bool entry = failed.kind == "readdir" || failed.kind == "FindNextFileW";
  if (!entry && failed.kind != "stat" && failed.kind != "lstat") {
    return listing;  // the folder could not be opened: nothing
  }
  for (const std::string& name : clean.listed) {
    bool kept = true;
    if (entry && !failed.object.empty()) {
      // The entries the listing gave before the failing call.
      kept = std::any_of(
          clean.systemCalls.begin(), clean.systemCalls.begin() + static_cast<std::ptrdiff_t>(at),
          [&](const SystemCall& call) { return call.kind == failed.kind && call.object == name; });
    } else if (failed.object == name) {
      // Whose type could not be told: a link is one, and nothing else.
      kept = failed.kind == "stat" && isLink(name);
    }
    if (kept) {
      listing.push_back(name);
    }
  }
  return listing;
}

/// True when system call `at` is the first read of its input: the one of its header.
bool readsHeader(const CleanRun& clean, std::size_t at) {
  const SystemCall& call = clean.systemCalls[at];
  return std::none_of(
      clean.systemCalls.begin(), clean.systemCalls.begin() + static_cast<std::ptrdiff_t>(at),
      [&](const SystemCall& before) { return isRead(before) && before.object == call.object; });
}

/// Checks the run in which the read at `at` found the end of its input.
void expectEndOfInputAt(const CleanRun& clean, std::size_t at, const Result& result,
                        const Folder& folder) {
  const SystemCall& read = clean.systemCalls[at];
  if (readsHeader(clean, at)) {
    sweep::expectFailedAt(read.within, 100, result, folder);  // read past end of file
  } else {
    sweep::expectInputCutShort(read.object, result, folder);
  }
}

/// True for the errors of an open that refuses to follow a link: ELOOP, and EMLINK on FreeBSD.
bool saysLink(unsigned long error) {
  return !e2e::testingWindowsBuild() && (error == 40 || error == 31);
}

/// True when system call `at` comes after the removal of the name its layer call creates: the
/// earlier output is gone by then.
bool afterRemoval(const CleanRun& clean, std::size_t at) {
  const SystemCall& failed = clean.systemCalls[at];
  const std::string& created = clean.calls[failed.within].object;
  return std::any_of(
      clean.systemCalls.begin(), clean.systemCalls.begin() + static_cast<std::ptrdiff_t>(at),
      [&](const SystemCall& call) {
        return call.within == failed.within &&
               ((call.kind == "unlink" && call.object == created) ||
                (call.kind == "SetFileInformationByHandle" && call.object == created + " delete"));
      });
}

/// True for the answers of a call that says a file has no ACL (ENODATA), or its file system
/// none (EOPNOTSUPP); or that its ACL grew since its size was asked (ERANGE), so that it is
/// asked again.
bool saysNoAcl(const SystemCall& call, unsigned long error) {
  return (call.kind == "fgetxattr" && (error == 61 || error == 95 || error == 34)) ||
         (call.kind == "fsetxattr" && error == 95);
}

/// True for the answers of an fchmod that say the file system fixes every file's mode: it
/// cannot (ENOSYS, EOPNOTSUPP), or will not (EPERM, to the file's owner).
bool saysFixedMode(const SystemCall& call, unsigned long error) {
  return call.kind == "fchmod" && (error == 1 || error == 38 || error == 95);
}

/// True for the answers of a Windows call that the layer takes another way for: a deletion at
/// once that the system or the file system does not support (the name is then put aside), and
/// a rename aside to a name that is taken (the next one is tried).
bool takenAnotherWay(const SystemCall& call, unsigned long error) {
  if (!e2e::testingWindowsBuild() || call.kind != "SetFileInformationByHandle") {
    return false;
  }
  if (call.object.ends_with(" delete at once")) {
    return error == 87 || error == 50 || error == 1;
  }
  return call.object.ends_with(" rename") && (error == 80 || error == 183);
}

/// Checks the run in which system call `at` of `clean` failed with `error`.
void expectSystemFailure(const CleanRun& clean, std::size_t at, unsigned long error,
                         const Result& result, const Folder& folder) {
  const SystemCall& failed = clean.systemCalls[at];
  const std::string& layerKind = clean.calls[failed.within].kind;
  const bool retried = !e2e::testingWindowsBuild() && error == expected::kPosixRetried;
  const std::vector<unsigned long>& ends = expected::windowsEndsOfFile();
  if (layerKind == "list") {
    sweep::expectCompleteRun(result, folder, listingWhenFailing(clean, at));
  } else if (layerKind == "exists") {
    sweep::expectCompleteRun(result, folder, clean.listed, clean.calls[failed.within].object);
  } else if (layerKind == "create" && failed.kind == "unlink" && error == expected::kPosixGone) {
    // The name is still there: the new file cannot take it.
    sweep::expectFailedAt(failed.within, 5, result, folder);
  } else if (saysNoAcl(failed, error) || saysFixedMode(failed, error)) {
    // The permission bits alone; where they cannot be set either, the file system's, which
    // let in no one but the owner here.
    sweep::expectCompleteRun(result, folder, clean.listed);
    const std::string& created = clean.calls[failed.within].object;
    if (layerKind == "create" && folder.has(created)) {
      EXPECT_EQ(folder.mode(created), saysFixedMode(failed, error) ? 0600U : 0644U) << created;
    }
  } else if (layerKind == "terminal" || retried || takenAnotherWay(failed, error) ||
             (layerKind == "open" && failed.kind == "open" && saysLink(error))) {
    // An input's name that is a link is opened again through it.
    sweep::expectCompleteRun(result, folder, clean.listed);
  } else if (isRead(failed) && e2e::testingWindowsBuild() &&
             std::find(ends.begin(), ends.end(), error) != ends.end()) {
    expectEndOfInputAt(clean, at, result, folder);
  } else {
    sweep::expectFailedAt(failed.within, codeOf(error), result, folder, 0, afterRemoval(clean, at));
  }
}

/// Fails each system call of `clean` that `chosen` picks with each of its errors; the runs
/// also follow `extra` directives.
void sweepSystemCalls(const CleanRun& clean, const std::string& extra,
                      const std::function<bool(const CleanRun&, std::size_t)>& chosen) {
  std::size_t runs = 0;
  for (std::size_t at = 0; at < clean.systemCalls.size(); ++at) {
    if (!chosen(clean, at)) {
      continue;
    }
    const SystemCall& call = clean.systemCalls[at];
    for (const unsigned long error : errorsFor(call)) {
      SCOPED_TRACE("system call " + std::to_string(at + 1) + ": " + call.kind + ' ' + call.object +
                   " in " + clean.calls[call.within].kind + ", error " + std::to_string(error));
      const Folder folder;
      sweep::layOut(folder);
      const Result result = sweep::runFaulty(
          folder, extra + "sysfail " + std::to_string(at + 1) + ' ' + std::to_string(error));
      expectSystemFailure(clean, at, error, result, folder);
      for (const std::string& entry : folder.entries()) {
        EXPECT_FALSE(entry.starts_with("~lpt")) << "a name put aside stays: " << entry;
      }
      ++runs;
      if (testing::Test::HasFailure()) {
        return;  // the first fault says enough
      }
    }
  }
  (void)std::printf("%zu system calls; %zu runs, each with one of them failing\n",
                    clean.systemCalls.size(), runs);
}

// In parts, each taking every fourth call, so that a slow run of them (under an emulator)
// shares the cores.
constexpr std::size_t kSweepParts = 4;

class EverySystemCallFailsInTurn : public testing::TestWithParam<std::size_t> {};

TEST_P(EverySystemCallFailsInTurn, WithEveryError) {
  const CleanRun& clean = sweep::cleanRun();
  ASSERT_FALSE(clean.systemCalls.empty());
  const std::size_t part = GetParam();
  sweepSystemCalls(clean, "",
                   [part](const CleanRun&, std::size_t at) { return at % kSweepParts == part; });
}

INSTANTIATE_TEST_SUITE_P(SystemFaultSweep, EverySystemCallFailsInTurn,
                         testing::Range<std::size_t>(0, kSweepParts));

TEST(SystemFaultSweep, ReadsAndWritesThatTakeNothing) {
  const CleanRun& clean = sweep::cleanRun();
  for (std::size_t at = 0; at < clean.systemCalls.size(); ++at) {
    const SystemCall& call = clean.systemCalls[at];
    if (!isRead(call) && !isWrite(call)) {
      continue;
    }
    SCOPED_TRACE("system call " + std::to_string(at + 1) + ": " + call.kind + ' ' + call.object);
    const Folder folder;
    sweep::layOut(folder);
    const Result result = sweep::runFaulty(folder, "syszero " + std::to_string(at + 1));
    if (isWrite(call)) {
      sweep::expectFailedAt(call.within, 101, result, folder);  // a write that takes nothing
    } else {
      expectEndOfInputAt(clean, at, result, folder);
    }
    if (HasFailure()) {
      return;
    }
  }
}

// A write that takes part of a buffer and then fails must not leave the part twice: what the
// failed run leaves is still a prefix of the right bytes.
TEST(SystemFaultSweep, WritesCutShortThenFailing) {
  const CleanRun& clean = sweep::cleanRun();
  const std::vector<unsigned long> errors =
      e2e::testingWindowsBuild() ? std::vector<unsigned long>{112, 21}  // disk full, not ready
                                 : std::vector<unsigned long>{28, 5};   // ENOSPC, EIO
  std::size_t runs = 0;
  for (std::size_t at = 0; at < clean.systemCalls.size(); ++at) {
    const SystemCall& call = clean.systemCalls[at];
    if (!isWrite(call) || call.bytes < 2) {
      continue;  // a single byte cannot be cut short
    }
    for (const unsigned long error : errors) {
      SCOPED_TRACE("system call " + std::to_string(at + 1) + ": " + call.kind + ' ' + call.object +
                   ' ' + std::to_string(call.bytes) + ", then error " + std::to_string(error));
      const Folder folder;
      sweep::layOut(folder);
      const Result result =
          sweep::runFaulty(folder, "syspart " + std::to_string(at + 1) + ";sysfail " +
                                       std::to_string(at + 2) + ' ' + std::to_string(error));
      sweep::expectFailedAt(call.within, 101, result, folder, call.bytes / 2);
      ++runs;
      if (HasFailure()) {
        return;
      }
    }
  }
  EXPECT_GT(runs, 0U);
  (void)std::printf("%zu runs, each with a write cut short and the next one failing\n", runs);
}

TEST(SystemFaultSweep, ShortReadsAndWritesChangeNothing) {
  const CleanRun& clean = sweep::cleanRun();
  for (const char* fault : {"short 1", "short random 1", "short random 2", "short random 3"}) {
    SCOPED_TRACE(fault);
    const Folder folder;
    sweep::layOut(folder);
    sweep::expectCompleteRun(sweep::runFaulty(folder, fault), folder, clean.listed);
  }
}

// A creation that fails once its file is made takes the name away again, but only while it is
// still that file: another that took the name since stays.
TEST(SystemFaultSweep, FailedCreationRemovesOnlyItsOwnFile) {
  if (e2e::testingWindowsBuild()) {
    GTEST_SKIP() << "the Windows layer deletes through the handle it made the file with";
  }
  const CleanRun& clean = sweep::cleanRun();
  std::size_t runs = 0;
  for (std::size_t at = 0; at < clean.systemCalls.size(); ++at) {
    const SystemCall& call = clean.systemCalls[at];
    const sweep::Call& within = clean.calls[call.within];
    if (within.kind != "create" || within.object != "SMALL.TEXT.txt" ||
        call.object != within.object || (call.kind != "fstat" && call.kind != "fsetxattr")) {
      continue;
    }
    SCOPED_TRACE("system call " + std::to_string(at + 1) + ": " + call.kind);
    for (const bool swapped : {false, true}) {
      const Folder folder;
      sweep::layOut(folder);
      const Result result =
          sweep::runFaulty(folder, std::string(swapped ? "lstat other;" : "") + "sysfail " +
                                       std::to_string(at + 1) + " 5");
      EXPECT_EQ(result.exitStatus, 217) << result.err;
      EXPECT_EQ(folder.has("SMALL.TEXT.txt"), swapped);
      ++runs;
    }
  }
  EXPECT_GE(runs, 4U);  // the fstat and the fsetxattr, each way
}

// FAT, exFAT, NFS and others keep no ACLs: the outputs get their modes by fchmod, which may
// fail as every call may; or, where the file system fixes every file's mode, keep that.
TEST(SystemFaultSweep, CreationsOnAFileSystemWithoutAcls) {
  if (e2e::testingWindowsBuild()) {
    GTEST_SKIP() << "the Windows layer gives a new file its DACL as it makes it";
  }
  const CleanRun& clean = sweep::cleanRun("acls none");
  {
    const Folder folder;
    sweep::layOut(folder);
    sweep::expectCompleteRun(sweep::runFaulty(folder, "acls none"), folder, clean.listed);
    for (const auto& [name, output] : clean.outputs) {
      EXPECT_EQ(folder.mode(name + ".txt"), 0644U) << name;
    }
  }
  sweepSystemCalls(clean, "acls none;", [](const CleanRun& run, std::size_t at) {
    return run.calls[run.systemCalls[at].within].kind == "create";
  });
}

// XFS, NFS and some FUSE file systems give no entry's type: the listing must ask for it.
TEST(SystemFaultSweep, EntriesOfUnknownTypeAreListedAndTheirChecksFail) {
  if (e2e::testingWindowsBuild()) {
    GTEST_SKIP() << "a Windows listing always gives the entry's kind";
  }
  const CleanRun& unknown = sweep::cleanRun("types unknown");
  {
    const Folder folder;
    sweep::layOut(folder);
    sweep::expectCompleteRun(sweep::runFaulty(folder, "types unknown"), folder,
                             sweep::cleanRun().listed);
  }
  EXPECT_EQ(unknown.listed, sweep::cleanRun().listed);
  sweepSystemCalls(unknown, "types unknown;", [](const CleanRun& clean, std::size_t at) {
    return clean.calls[clean.systemCalls[at].within].kind == "list";
  });
}

}  // namespace
