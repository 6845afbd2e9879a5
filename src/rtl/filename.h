// File names in the system's own form.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

#ifdef _WIN32
using NativeChar = wchar_t;  // names are UTF-16 end to end
#else
using NativeChar = char;  // names are the directory's own bytes, UTF-8 or not
#endif

/// A bare directory-entry name in the system's own form, exactly as the listing gave it.
using FileName = std::basic_string<NativeChar>;
using FileNameView = std::basic_string_view<NativeChar>;

/// `ascii` as a name: each character widened, none translated.
inline FileName nameFromAscii(std::string_view ascii) {
  return {ascii.begin(), ascii.end()};
}

}  // namespace rtl
