// The batch run: the whole of the program but for its entry point.
#pragma once

/// Announces the run, lists the "*.TEXT" files of the current directory, converts each one
/// with STRIPLISAFILE and writes the summary line. Its first I/O error ends it as an
/// rtl::EInOutError, for rtl::runProgram to report.
void batchRun();
