// Which characters of a name a terminal would obey, and so are shown as "?".
#include "rtl/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Shown {
  const char* what;
  std::string name;
  std::string shown;
};

// A C1 control in UTF-8 is C2 and a byte from 80 to 9F, and the pair becomes one "?". In C2 C2 9F
// the first C2 has no such byte after it and stays, while the second pairs with 9F. A lone 80 or
// 9B is kept.
TEST(Terminal, ShowsControlsAsLsDoesInUtf8) {
  const std::vector<Shown> cases = {
      {"C0 controls", "\x01\x09\x0A\x0D\x1B\x1F", "??????"},
      {"NUL", std::string("A\0B", 3), "A?B"},
      {"around the C0 range", " !", " !"},
      {"DEL", "~\x7F", "~?"},
      {"C1 controls, one ? each", "\xC2\x80.\xC2\x9B.\xC2\x9F", "?.?.?"},
      {"around the C1 range", "\xC2\x7F\xC2\xA0\xC2\xA9", "\xC2?\xC2\xA0\xC2\xA9"},
      {"C2 C2 9F", "\xC2\xC2\x9F", "\xC2?"},
      {"C2 at the end", "A\xC2", "A\xC2"},
      {"accents", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"not UTF-8", "\x80\x9B\xFF\xFE", "\x80\x9B\xFF\xFE"},
  };
  for (const Shown& c : cases) {
    EXPECT_EQ(rtl::shownOnTerminal<char>(c.name), c.shown) << c.what;
  }
}

TEST(Terminal, ShowsControlsOfUtf16Names) {
  // Here a C1 control is a single unit, so each gives its own "?"; U+00A0, just past the range, is
  // kept.
  EXPECT_EQ(rtl::shownOnTerminal<wchar_t>(L"\u0001\u001F \u007F~\u0080\u009B\u009F"), L"?? ?~???");
  EXPECT_EQ(rtl::shownOnTerminal<wchar_t>(L"\u00A0\u00E9\u65E5\u266A"),
            L"\u00A0\u00E9\u65E5\u266A");
}

}  // namespace
