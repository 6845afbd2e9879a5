// Names as a person sees them on a terminal, which obeys control characters instead of
// showing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

/// `text` with each character that a terminal obeys shown as "?", as `ls` shows names in a
/// UTF-8 locale: the C0 controls 0x00 to 0x1F, DEL 0x7F, and the C1 controls U+0080 to
/// U+009F (in UTF-8 the pairs C2 80 to C2 9F, one "?" each). A name cannot move the cursor,
/// clear the screen or retitle a window. Every other byte or unit stays, UTF-8 or not.
template <typename Char>
std::basic_string<Char> shownOnTerminal(std::basic_string_view<Char> text) {
  // A byte, or a UTF-16 (or UTF-32) unit, as a number from 0 up.
  const auto unitOf = [](Char c) -> std::uint32_t {
    if constexpr (sizeof(Char) == 1) {
      return static_cast<unsigned char>(c);
    } else {
      return static_cast<std::uint32_t>(c);
    }
  };
  std::basic_string<Char> shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = unitOf(text[i]);
    bool control = unit < 0x20 || unit == 0x7F;
    if constexpr (sizeof(Char) == 1) {
      if (unit == 0xC2 && i + 1 < text.size()) {
        const std::uint32_t next = unitOf(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) {
          control = true;
          ++i;
        }
      }
    } else {
      control = control || (unit >= 0x80 && unit <= 0x9F);
    }
    shown += control ? static_cast<Char>('?') : text[i];
  }
  return shown;
}

}  // namespace rtl
