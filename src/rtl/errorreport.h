// The one place that reports an I/O error: the failure report, and exit status 217.
#pragma once

#include <string>

#include "rtl/ioerror.h"

namespace rtl {

/// Exit status of a run that an I/O error ended.
inline constexpr int kIoErrorExitStatus = 217;

/// The failure report, each line ending in CR LF, its name in the console's character set;
/// for a terminal, as shownOnTerminal() shows it. Each place is named by eight hex digits
/// that are the same in every build of the source.
std::string reportOf(const EInOutError& error, bool forTerminal = false);

/// Runs `program`: exit status 0 when it returns, or, at its first I/O error, the report on
/// standard error and exit status 217.
int runProgram(void (*program)());

}  // namespace rtl
