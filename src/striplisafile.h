// The converter of one Lisa Pascal TEXT file.
#pragma once

#include "rtl/os.h"

/// Converts FILENAME, a file in the Lisa Pascal TEXT layout in the current directory, into
/// FILENAME + ".txt" beside it: the 1024-byte header dropped, the body decoded, one more line
/// break at the end. A missing input is reported on standard output and skipped; every other
/// failure is an rtl::EInOutError.
void STRIPLISAFILE(const rtl::FileName& FILENAME);
