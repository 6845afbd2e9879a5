// The system layer of the test build: rtl::os in front of the real layer, which this file
// compiles under the name rtl::system_os over the test build's system calls.
#include "os_faults.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "open_names.h"
#include "rtl/ioerror.h"
#include "rtl/os.h"
#include "system_faults.h"

// The real layer, renamed by a macro: its system headers come first, so that the macro
// reaches only our own code. Its types are those of rtl::os.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace rtl::system_os {
using namespace rtl::os;  // the types the layer uses
}  // namespace rtl::system_os

// The included source now defines its functions in rtl::system_os, where they do not clash with
// the wrappers of the same names further down. The undef has to come before those wrappers, or
// their own namespace would be renamed as well.
#define os system_os
#ifdef _WIN32
#include "rtl/os_win32.cpp"  // NOLINT(bugprone-suspicious-include): compiled here, renamed
#else
#include "rtl/os_posix.cpp"  // NOLINT(bugprone-suspicious-include): compiled here, renamed
#endif
#undef os

namespace {

using rtl::os::Handle;
namespace real = rtl::system_os;

// What the wrappers and the system-call hooks share. The two counters run side by side whatever
// the plan's level, and the level decides which of them failAt is compared with.
struct State {
  faults::Plan plan;
  long layerCount = 0;
  long systemCount = 0;
  std::string calls;
  // Filled from the real layer, not through the wrappers.
  faults::OpenNames<Handle> open{real::standardOutput(), real::standardError()};
  std::vector<std::pair<Handle, std::size_t>> inputs;  // how much each open input gave
  bool bodyRead = false;
  std::minstd_rand random;
};

// Never destroyed: the program's own destructors still call the layer at exit.
State& state() {
  static auto* const theState = new State;
  return *theState;
}

/// `name` for the record, as UTF-8, converted without a system call the plan would count.
std::string recorded(rtl::FileNameView name) {
#ifdef _WIN32
  const int wide = static_cast<int>(name.size());
  // Three bytes for each UTF-16 unit are enough: a unit on its own needs at most 3 in UTF-8, and a
  // surrogate pair needs 4 for its two units. A name of 6 units gets room for 18.
  std::string bytes(static_cast<std::size_t>(wide) * 3, '\0');
  // The conversion returns 0 when it fails, which leaves an empty string.
  bytes.resize(static_cast<std::size_t>(
      std::max(0, ::WideCharToMultiByte(CP_UTF8, 0, name.data(), wide, bytes.data(),
                                        static_cast<int>(bytes.size()), nullptr, nullptr))));
  return bytes;
#else
  return std::string(name);
#endif
}

std::string nameOf(Handle handle) {
  return state().open.of(handle);
}

}  // namespace

namespace faults {

// Both counts restart, so the next call is number 1. Open names, input totals and the body flag
// are kept, since handles may already be open.
void follow(const Plan& plan) {
  State& s = state();
  s.plan = plan;
  s.layerCount = 0;
  s.systemCount = 0;
  s.calls.clear();
  s.random.seed(plan.seed);
}

const std::string& calls() {
  return state().calls;
}

const Plan& plan() {
  return state().plan;
}

bool bodyWasRead() {
  return state().bodyRead;
}

// The count goes up before the comparison, so the first call is 1 and a failAt of 0 matches none.
// The call to fail is recorded like the others.
bool layerCallFails(const std::string& what) {
  State& s = state();
  ++s.layerCount;
  if (s.plan.record) {
    s.calls += what + '\n';
  }
  return s.plan.level == Plan::Level::kLayer && s.layerCount == s.plan.failAt;
}

Verdict systemCall() {
  State& s = state();
  ++s.systemCount;
  if (s.plan.level != Plan::Level::kSystem) {
    return Verdict::kPass;
  }
  // The part is tested before the failure. With partAt 4 and failAt 5, call 4 takes half its bytes
  // and call 5 fails; if both were 4, the call would be cut short and not fail.
  if (s.systemCount == s.plan.partAt) {
    return Verdict::kTakePart;
  }
  if (s.systemCount != s.plan.failAt) {
    return Verdict::kPass;
  }
  return s.plan.takeNothing ? Verdict::kTakeNothing : Verdict::kFail;
}

void recordSystemCall(const std::string& what) {
  State& s = state();
  if (s.plan.record) {
    s.calls += "sys " + what + '\n';
  }
}

std::size_t allowed(std::size_t size, Verdict verdict) {
  State& s = state();
  if (verdict == Verdict::kTakePart) {
    // Half is rounded down, so 9 bytes become 4, while a single byte stays 1.
    return std::max<std::size_t>(1, size / 2);
  }
  if (size == 0 || s.plan.shortIo == Plan::Short::kNo) {
    return size;
  }
  if (s.plan.shortIo == Plan::Short::kOneByte) {
    return 1;
  }
  // The range starts at 1 because a read of 0 bytes would look like the end of the file. It needs
  // a size of at least 1, which the test for 0 above ensures.
  return std::uniform_int_distribution<std::size_t>(1, size)(s.random);
}

}  // namespace faults

namespace rtl::os {

using faults::layerCallFails;

// The wrappers that can be failed share this shape: count and record first, then either answer as
// the plan says or pass the call to the real layer.
int startup() {
  if (layerCallFails("startup")) {
    return faults::plan().code;
  }
  return real::startup();
}

int openRead(const FileName& name, InputFile& input) {
  const std::string shown = recorded(name);
  if (layerCallFails("open " + shown)) {
    return faults::plan().code;
  }
  const int code = real::openRead(name, input);
  // Only a successful open gives a handle worth naming. Its byte total starts at 0 for read to add
  // to.
  if (code == 0) {
    state().open.add(input.handle, shown);
    state().inputs.emplace_back(input.handle, 0);
  }
  return code;
}

int createWrite(const FileName& name, const InputFile& input, Handle& handle) {
  const std::string shown = recorded(name);
  if (layerCallFails("create " + shown)) {
    return faults::plan().code;
  }
  const int code = real::createWrite(name, input, handle);
  if (code == 0) {
    state().open.add(handle, shown);
  }
  return code;
}

int read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  if (layerCallFails("read " + nameOf(handle))) {
    return faults::plan().code;
  }
  const int code = real::read(handle, into, got);
  constexpr std::size_t kHeader = 1024;
  for (auto& [input, given] : state().inputs) {
    // The order of the tests matters: bytes are added only for this handle and only after a
    // successful read. Reads of 1000 and 24 bytes bring the total to 1024, still just the header;
    // one byte more sets the flag.
    if (input == handle && code == 0 && (given += got) > kHeader) {
      state().bodyRead = true;
    }
  }
  return code;
}

int write(Handle handle, std::span<const std::uint8_t> bytes, std::size_t& written) {
  // The size recorded is what the caller asked to write, not what was taken.
  if (layerCallFails("write " + nameOf(handle) + ' ' + std::to_string(bytes.size()))) {
    return faults::plan().code;
  }
  return real::write(handle, bytes, written);
}

int close(Handle handle) {
  if (layerCallFails("close " + nameOf(handle))) {
    return faults::plan().code;
  }
  // The handle is forgotten before the real close because the system may give the same value to
  // the next file opened. OpenNames::of returns its first match, so a stale entry would put the
  // old name in later records. A close failed by the plan returns before this and keeps its entry.
  state().open.forget(handle);
  std::erase_if(state().inputs, [handle](const auto& input) { return input.first == handle; });
  return real::close(handle);
}

// Asking for a standard handle is neither counted nor recorded, so it does not shift the number of
// any other call.
Handle standardOutput() {
  return real::standardOutput();
}

Handle standardError() {
  return real::standardError();
}

bool isTerminal(Handle handle) {
  if (layerCallFails("terminal " + nameOf(handle))) {
    return false;
  }
  return real::isTerminal(handle);
}

bool isExistingFile(const FileName& name) {
  // The counting call stands first so that it runs even when every name is to be missing; the
  // other way round, the short circuit would skip the count and the record.
  if (layerCallFails("exists " + recorded(name)) || faults::plan().allMissing) {
    return false;
  }
  return real::isExistingFile(name);
}

// The listing returns no code, so a planned failure shows only as nothing added to the list.
void listCurrentDirectory(const std::function<bool(FileNameView)>& wanted,
                          std::vector<FileName>& into) {
  if (layerCallFails("list")) {
    return;
  }
  real::listCurrentDirectory(wanted, into);
}

int toConsole(FileNameView name, std::string& bytes) {
  if (layerCallFails("console " + recorded(name))) {
    return faults::plan().code;
  }
  // This applies to every conversion, whatever its number. A conversion that is itself the call to
  // fail has already returned the plan's code above.
  if (faults::plan().unconvertible != 0) {
    return faults::plan().unconvertible;
  }
  return real::toConsole(name, bytes);
}

// A plain translation of an error number, so it is not counted as a call.
int codeOf(unsigned long systemError) {
  return real::codeOf(systemError);
}

}  // namespace rtl::os
