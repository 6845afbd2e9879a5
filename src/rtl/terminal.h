// Names as a person sees them on a terminal, which obeys control characters instead of
// showing them.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

/// `text` with each control character (0x00 to 0x1F, and 0x7F) shown as "?", as `ls` shows
/// names on a terminal: a name cannot move the cursor, clear the screen or retitle a window.
inline std::string shownOnTerminal(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = '?';
    }
  }
  return shown;
}

}  // namespace rtl
