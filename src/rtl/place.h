// A place in the program's source, taken where a checked operation is called.
#pragma once

namespace rtl {

/// Defaulted as a parameter (`Place where = {}`), it holds the caller's file, line and
/// function. (std::source_location would do, but not every compiler we build with has it.)
struct Place {
  constexpr Place(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                  const char* function = __builtin_FUNCTION()) noexcept
      : file(file), line(line), function(function) {}

  const char* file;
  unsigned line;
  const char* function;
};

}  // namespace rtl
