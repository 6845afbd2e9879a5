// The system layer of the test build: rtl::os in front of the real layer, which this file
// compiles under the name rtl::system_os.
#include "os_faults.h"

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rtl/inout.h"
#include "rtl/os.h"

// The real layer, renamed by a macro: its system headers come first, so that the macro
// reaches only our own code. Its types are those of rtl::os.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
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

struct State {
  faults::Plan plan;
  long count = 0;
  std::string calls;
  std::vector<std::pair<Handle, std::string>> open;  // what each open handle names
  std::minstd_rand random;
};

// Never destroyed: the program's own destructors still call the layer at exit.
State& state() {
  static auto* const theState = new State;
  return *theState;
}

std::string nameOf(Handle handle) {
  if (handle == real::standardOutput()) {
    return "standard output";
  }
  if (handle == real::standardError()) {
    return "standard error";
  }
  for (const auto& [opened, name] : state().open) {
    if (opened == handle) {
      return name;
    }
  }
  return "?";
}

void forget(Handle handle) {
  std::erase_if(state().open, [handle](const auto& entry) { return entry.first == handle; });
}

/// Counts one call, recorded as `what`; true when it is the one to fail.
bool failsNow(const std::string& what) {
  State& s = state();
  ++s.count;
  if (s.plan.record) {
    s.calls += what + '\n';
  }
  return s.count == s.plan.failAt;
}

/// How much of `size` bytes a read or write may take.
std::size_t allowed(std::size_t size) {
  State& s = state();
  if (size == 0 || s.plan.shortIo == faults::Plan::Short::kNo) {
    return size;
  }
  if (s.plan.shortIo == faults::Plan::Short::kOneByte) {
    return 1;
  }
  return std::uniform_int_distribution<std::size_t>(1, size)(s.random);
}

}  // namespace

namespace faults {

void follow(const Plan& plan) {
  State& s = state();
  s.plan = plan;
  s.count = 0;
  s.calls.clear();
  s.random.seed(plan.seed);
}

const std::string& calls() {
  return state().calls;
}

}  // namespace faults

namespace rtl::os {

void startup() {
  real::startup();
}

int openRead(const FileName& name, Handle& handle) {
  const std::string shown = real::toConsole(name);
  if (failsNow("open " + shown)) {
    return state().plan.code;
  }
  const int code = real::openRead(name, handle);
  if (code == 0) {
    state().open.emplace_back(handle, shown);
  }
  return code;
}

int createWrite(const FileName& name, Handle accessOf, Handle& handle) {
  const std::string shown = real::toConsole(name);
  if (failsNow("create " + shown)) {
    return state().plan.code;
  }
  const int code = real::createWrite(name, accessOf, handle);
  if (code == 0) {
    state().open.emplace_back(handle, shown);
  }
  return code;
}

int read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  if (failsNow("read " + nameOf(handle))) {
    return state().plan.code;
  }
  return real::read(handle, into.first(allowed(into.size())), got);
}

int write(Handle handle, std::span<const std::uint8_t> bytes, std::size_t& written) {
  if (failsNow("write " + nameOf(handle) + ' ' + std::to_string(bytes.size()))) {
    return state().plan.code;
  }
  return real::write(handle, bytes.first(allowed(bytes.size())), written);
}

int close(Handle handle) {
  if (failsNow("close " + nameOf(handle))) {
    return state().plan.code;
  }
  forget(handle);
  return real::close(handle);
}

Handle standardOutput() {
  return real::standardOutput();
}

Handle standardError() {
  return real::standardError();
}

bool isTerminal(Handle handle) {
  return real::isTerminal(handle);
}

bool isExistingFile(const FileName& name) {
  if (failsNow("exists " + real::toConsole(name))) {
    return false;
  }
  return real::isExistingFile(name);
}

void listCurrentDirectory(const std::function<bool(FileNameView)>& wanted,
                          std::vector<FileName>& into) {
  if (failsNow("list")) {
    return;
  }
  real::listCurrentDirectory(wanted, into);
}

std::string toConsole(FileNameView name) {
  return real::toConsole(name);
}

int codeOf(unsigned long systemError) {
  return real::codeOf(systemError);
}

}  // namespace rtl::os
