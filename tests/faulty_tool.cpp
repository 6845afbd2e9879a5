// lptconv_faulty: the program over the test build's fault layers (os_faults.h), steered by
// the environment, which the shipped program never reads. LPTCONV_FAULT holds directives,
// separated by ";":
//   record             after the run, the calls made on standard error
//   fail N CODE        the N-th call to the system layer fails with the I/O error CODE
//   sysfail N ERROR    the N-th system call fails with the system's ERROR (errno, or Windows)
//   syszero N          the N-th system call, a read or a write, takes 0 bytes
//   syspart N          the N-th system call, a read or a write, takes half its bytes
//   short 1            every system read and write takes 1 byte at most
//   short random SEED  ... a random count of what it may
//   types unknown      the directory listing gives no entry's type
//   acls none          the file system has no ACLs (POSIX)
//   fixed MODE         the file system shows every file as another user's with the octal
//                      MODE, and refuses any other (POSIX)
//   dacl inherited     every entry of a file's DACL is marked as its folder's (Windows)
//   reparse TAG        every file is a reparse point with the hexadecimal TAG (Windows)
//   index same         every file has the index 1 on its volume (Windows)
//   volume other NAME  the file opened as NAME is on another volume (Windows)
//   missing            every existence test says no: each listed name is "No such file"
//   stat file          every stat of a name (GetFileAttributesW on Windows) says a plain
//                      file, whatever is there
//   lstat other        every lstat of a name says another file than the one there (POSIX)
//   unconvertible CODE every name's conversion for the console fails with CODE
// LPTCONV_DECODE_PATH=NAME decodes with that path, and the run fails with exit status 3 when
// a body was read but not decoded with it; "list" prints the paths this CPU has.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "batchrun.h"
#include "decode.h"
#include "os_faults.h"
#include "rtl/errorreport.h"

namespace {

constexpr int kUsage = 2;
constexpr int kPathUnheeded = 3;

[[noreturn]] void usage(const std::string& what) {
  (void)std::fprintf(stderr, "lptconv_faulty: %s\n", what.c_str());
  std::exit(kUsage);
}

/// The directives of two fixed words, each one flag of the plan.
struct Flag {
  std::string_view verb;
  std::string_view word;
  bool faults::Plan::*flag;
};
constexpr Flag kFlags[] = {
    {"types", "unknown", &faults::Plan::unknownTypes},
    {"acls", "none", &faults::Plan::noAcls},
    {"dacl", "inherited", &faults::Plan::inheritedAces},
    {"index", "same", &faults::Plan::sameIndex},
    {"stat", "file", &faults::Plan::statSaysFile},
    {"lstat", "other", &faults::Plan::lstatSaysOther},
};

/// Adds the directive in `words` to `plan`.
void follow(std::istringstream& words, faults::Plan& plan) {
  std::string verb;
  if (!(words >> verb)) {
    return;
  }
  for (const Flag& flag : kFlags) {
    if (verb == flag.verb) {
      std::string how;
      if (!(words >> how) || how != flag.word) {
        usage(std::string(flag.verb) + " " + std::string(flag.word));
      }
      plan.*flag.flag = true;
      return;
    }
  }
  if (verb == "record") {
    plan.record = true;
  } else if (verb == "fail" || verb == "sysfail") {
    plan.level = verb == "fail" ? faults::Plan::Level::kLayer : faults::Plan::Level::kSystem;
    if (!(words >> plan.failAt >> plan.code) || plan.failAt < 1) {
      usage(verb + " N CODE");
    }
  } else if (verb == "syszero") {
    plan.level = faults::Plan::Level::kSystem;
    plan.takeNothing = true;
    if (!(words >> plan.failAt) || plan.failAt < 1) {
      usage("syszero N");
    }
  } else if (verb == "syspart") {
    plan.level = faults::Plan::Level::kSystem;
    if (!(words >> plan.partAt) || plan.partAt < 1) {
      usage("syspart N");
    }
  } else if (verb == "short") {
    std::string how;
    words >> how;
    if (how == "1") {
      plan.shortIo = faults::Plan::Short::kOneByte;
    } else if (how == "random" && (words >> plan.seed)) {
      plan.shortIo = faults::Plan::Short::kRandom;
    } else {
      usage("short 1, or short random SEED");
    }
  } else if (verb == "reparse") {
    if (!(words >> std::hex >> plan.reparseTag) || plan.reparseTag == 0) {
      usage("reparse TAG");
    }
  } else if (verb == "volume") {
    std::string how;
    if (!(words >> how >> plan.otherVolume) || how != "other") {
      usage("volume other NAME");
    }
  } else if (verb == "fixed") {
    if (!(words >> std::oct >> plan.fixedMode) || plan.fixedMode == 0 || plan.fixedMode > 0777) {
      usage("fixed MODE");
    }
  } else if (verb == "missing") {
    plan.allMissing = true;
  } else if (verb == "unconvertible") {
    if (!(words >> plan.unconvertible) || plan.unconvertible == 0) {
      usage("unconvertible CODE");
    }
  } else {
    usage("no such fault: " + verb);
  }
}

faults::Plan planFrom(const char* text) {
  faults::Plan plan;
  std::istringstream directives(text == nullptr ? "" : text);
  for (std::string directive; std::getline(directives, directive, ';');) {
    std::istringstream words(directive);
    follow(words, plan);
  }
  return plan;
}

/// The decoding path asked for, and how often the program decoded with it.
DecodePath::Fn askedPath = nullptr;
const char* askedName = nullptr;
long decodedWithAsked = 0;

Decoded decodeWithAsked(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  ++decodedWithAsked;
  return askedPath(in, out);
}

/// Takes the decoding path the environment names, through a counter of its calls; true when
/// it asked for the list instead.
bool chooseDecodePath(const char* name) {
  if (name == nullptr || *name == '\0') {
    return false;
  }
  for (const DecodePath& path : decodePaths()) {
    if (std::string_view(name) == "list") {
      (void)std::printf("%s\n", path.name);
    } else if (std::string_view(name) == path.name) {
      askedPath = path.decode;
      askedName = path.name;
      useDecodePath({path.name, &decodeWithAsked});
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
  // An input gave more than its header, so the body was decoded: by the path asked for, or
  // the choice went unheeded.
  if (askedPath != nullptr && faults::bodyWasRead() && decodedWithAsked == 0) {
    (void)std::fprintf(stderr, "lptconv_faulty: the body was not decoded with %s\n", askedName);
    return kPathUnheeded;
  }
  return status;
}
