// The directory search, with its file-name mask.
#pragma once

#include <string_view>
#include <vector>

#include "rtl/os.h"

namespace rtl {

/// True when `name` matches `mask`, a "*" and then a literal tail ("*.TEXT"): when it ends in
/// the tail, compared without regard to the case of ASCII letters. The "*" may stand for
/// nothing: ".TEXT" matches.
bool matchesMask(FileNameView name, std::string_view mask);

/// Appends to `list`, in the order the system enumerates them, the files of the current
/// directory whose names match `mask`: files and links to files (dangling links too), never
/// directories and never what is inside them. Reports no errors: a directory that cannot be
/// read gives a shorter list.
void FINDALLFILES(std::vector<FileName>& list, std::string_view mask);

}  // namespace rtl
