#include "rtl/errorreport.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "rtl/os.h"
#include "rtl/terminal.h"
#include "rtl/textfile.h"

namespace rtl {
namespace {

std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// "file.cpp:42", the file without its folder.
std::string placeText(const Place& where) {
  return std::string(baseName(where.file)) + ':' + std::to_string(where.line);
}

/// Eight hex digits that identify a place in the source, the same in every build of it.
std::string placeId(const Place& where) {
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : placeText(where)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  }
  char digits[9];
  (void)std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hash));
  return digits;
}

/// `name` as the console shows it. When even that fails, its ASCII characters and "?" for the
/// others: the run is failing already, and its report must still go out.
std::string nameForReport(FileNameView name) {
  std::string bytes;
  if (os::toConsole(name, bytes) == 0) {
    return bytes;
  }
  bytes.clear();
  for (const NativeChar c : name) {
    bytes += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return bytes;
}

}  // namespace

std::string reportOf(const EInOutError& error, bool forTerminal) {
  const Place& where = error.where();
  const std::string object =
      nameForReport(forTerminal ? shownOnTerminal<NativeChar>(error.object()) : error.object());
  std::string report = "An unhandled exception occurred at $" + placeId(where) + ":\r\n";
  report += "EInOutError: " + std::string(error.what()) + "\r\n";
  report += "  $" + placeId(where) + "  " + where.function + ": " + error.doing() + ' ' + object +
            " (" + placeText(where) + ")\r\n";
  for (const Place& caller : error.callers()) {
    report += "  $" + placeId(caller) + "  called from " + caller.function + " (" +
              placeText(caller) + ")\r\n";
  }
  report += "\r\n";
  return report;
}

int runProgram(void (*program)()) {
  try {
    if (const int code = os::startup()) {
      throw EInOutError(code, "opening", nameFromAscii("the standard streams"), {});
    }
    program();
  } catch (const EInOutError& error) {
    // The run is over whatever happens here: neither an output nor a report that cannot be
    // written changes anything. The output that failed keeps what was converted before.
    writeOutOpenFiles();
    const os::Handle standardError = os::standardError();
    (void)os::writeAll(standardError, bytesOf(reportOf(error, os::isTerminal(standardError))));
    return kIoErrorExitStatus;
  }
  return 0;
}

}  // namespace rtl
