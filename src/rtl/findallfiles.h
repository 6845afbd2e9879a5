// The directory search, with its file-name masks.
#pragma once

#include <string_view>
#include <vector>

#include "rtl/os.h"

namespace rtl {

/// True when `name` matches one of the masks in `masks`, separated by ";". A mask is
/// compared without regard to the case of ASCII letters; "*" stands for any run of
/// characters, the empty one included, and "?" for any one character.
bool matchesMask(FileNameView name, std::string_view masks);

/// Appends to `list`, in the order the system enumerates them, the files of the current
/// directory whose names match `masks`: files and links to files (dangling links too),
/// never directories and never what is inside them. Reports no errors: a directory that
/// cannot be read gives a shorter list.
void FINDALLFILES(std::vector<FileName>& list, std::string_view masks);

}  // namespace rtl
