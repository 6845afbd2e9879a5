// lptconv_faulty: the program over the test build's system layer (os_faults.h), steered by
// the environment, which the shipped program never reads:
//   LPTCONV_FAULT=record             after the run, the calls to the system on standard error
//   LPTCONV_FAULT=fail N CODE        the N-th call to the system fails with CODE
//   LPTCONV_FAULT=short 1            every read and write takes 1 byte at most
//   LPTCONV_FAULT=short random SEED  ... a random count of what it may
//   LPTCONV_DECODE_PATH=NAME         decode with that path; "list" prints the paths this CPU has
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "batchrun.h"
#include "decode.h"
#include "os_faults.h"
#include "rtl/inout.h"

namespace {

constexpr int kUsage = 2;

[[noreturn]] void usage(const std::string& what) {
  (void)std::fprintf(stderr, "lptconv_faulty: %s\n", what.c_str());
  std::exit(kUsage);
}

faults::Plan planFrom(const char* text) {
  faults::Plan plan;
  std::istringstream words(text == nullptr ? "" : text);
  std::string verb;
  if (!(words >> verb)) {
    return plan;
  }
  if (verb == "record") {
    plan.record = true;
  } else if (verb == "fail") {
    if (!(words >> plan.failAt >> plan.code) || plan.failAt < 1) {
      usage("LPTCONV_FAULT=fail N CODE");
    }
  } else if (verb == "short") {
    std::string how;
    words >> how;
    if (how == "1") {
      plan.shortIo = faults::Plan::Short::kOneByte;
    } else if (how == "random" && (words >> plan.seed)) {
      plan.shortIo = faults::Plan::Short::kRandom;
    } else {
      usage("LPTCONV_FAULT=short 1, or short random SEED");
    }
  } else {
    usage(std::string("no such fault: ") + text);
  }
  return plan;
}

/// Takes the decoding path the environment names; true when it asked for the list instead.
bool chooseDecodePath(const char* name) {
  if (name == nullptr || *name == '\0') {
    return false;
  }
  for (const DecodePath& path : decodePaths()) {
    if (std::string_view(name) == "list") {
      (void)std::printf("%s\n", path.name);
    } else if (std::string_view(name) == path.name) {
      useDecodePath(path);
      return false;
    }
  }
  if (std::string_view(name) != "list") {
    usage(std::string("no decoding path ") + name + " on this CPU");
  }
  return true;
}

}  // namespace

int main() {
  if (chooseDecodePath(std::getenv("LPTCONV_DECODE_PATH"))) {
    return 0;
  }
  const faults::Plan plan = planFrom(std::getenv("LPTCONV_FAULT"));
  faults::follow(plan);
  const int status = rtl::runProgram(batchRun);
  if (plan.record) {
    (void)std::fputs(faults::calls().c_str(), stderr);
  }
  return status;
}
