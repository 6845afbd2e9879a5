/*
 * Runs a program and turns the I/O error that ends it into a text report and an exit status. While
 * the program runs, live CallSite objects form a chain through innermostCallSite. Constructing an
 * EInOutError copies that chain, and runProgram catches the error and has reportOf print the
 * failed place first, then the callers from the innermost outwards.
 */
#include "rtl/inout.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "rtl/os.h"

namespace rtl {
namespace {

const CallSite* innermostCallSite = nullptr;  // the run is one thread

std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// "void STRIPLISAFILE(const FileName&)" gives "STRIPLISAFILE".
std::string_view shortFunctionName(std::string_view signature) {
  const auto open = signature.find('(');
  std::string_view name = signature.substr(0, open);
  // Cutting at the first parenthesis comes first, so separators among the parameters do not count:
  // "int rtl::runProgram(void (*)())" is cut to "int rtl::runProgram", and the last colon then
  // leaves "runProgram".
  const auto start = name.find_last_of(" :*&");
  return start == std::string_view::npos ? name : name.substr(start + 1);
}

/// Eight hex digits that identify a place in the source, the same in every build of it.
std::string placeId(const std::source_location& where) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  const std::string place =
      std::string(baseName(where.file_name())) + ':' + std::to_string(where.line());
  for (const char c : place) {
    // The cast keeps a byte above 0x7F from being sign-extended into the upper bits of the hash.
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  // Eight digits and the terminating null.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hash));
  return digits;
}

std::string placeText(const std::source_location& where) {
  return std::string(baseName(where.file_name())) + ':' + std::to_string(where.line());
}

}  // namespace

std::string ioErrorMessage(int code) {
  switch (code) {
    case code::kFileNotFound:
      return "File not found";
    case code::kInvalidFilename:
      return "Invalid filename";
    case code::kTooManyOpenFiles:
      return "Too many open files";
    case code::kAccessDenied:
      return "Access denied";
    case code::kReadPastEnd:
      return "Read past end of file";
    case code::kDiskFull:
      return "Disk Full";
    default: {
      std::string number = std::to_string(code);
      // Pads to at least three digits: 7 becomes "007", while 1005 stays as it is.
      if (number.size() < 3) {
        number.insert(0, 3 - number.size(), '0');
      }
      return "Unknown Run-Time error : " + number;
    }
  }
}

EInOutError::EInOutError(int code, std::string doing, std::source_location where)
    : std::runtime_error(ioErrorMessage(code)),
      code_(code),
      doing_(std::move(doing)),
      where_(where) {
  // The places are copied now because unwinding destroys the CallSite objects before the handler
  // reads the error.
  for (const CallSite* site = innermostCallSite; site != nullptr; site = site->outer_) {
    callers_.push_back(site->where_);
  }
}

CallSite::CallSite(std::source_location where) noexcept : where_(where), outer_(innermostCallSite) {
  innermostCallSite = this;
}

CallSite::~CallSite() {
  // Correct only when call sites end in the reverse order of their creation, as scoped locals do.
  innermostCallSite = outer_;
}

std::string reportOf(const EInOutError& error) {
  const std::source_location& where = error.where();
  std::string report = "An unhandled exception occurred at $" + placeId(where) + ":\r\n";
  report += "EInOutError: " + std::string(error.what()) + "\r\n";
  report += "  $" + placeId(where) + "  " + std::string(shortFunctionName(where.function_name())) +
            ": " + error.doing() + " (" + placeText(where) + ")\r\n";
  for (const std::source_location& caller : error.callers()) {
    report += "  $" + placeId(caller) + "  called from " +
              std::string(shortFunctionName(caller.function_name())) + " (" + placeText(caller) +
              ")\r\n";
  }
  report += "\r\n";
  return report;
}

int runProgram(void (*program)()) {
  os::startup();
  try {
    program();
  } catch (const EInOutError& error) {
    // The run is over whatever happens here: a report that cannot be written changes nothing.
    (void)os::write(os::standardError(), bytesOf(reportOf(error)));
    return kIoErrorExitStatus;
  }
  return 0;
}

}  // namespace rtl
