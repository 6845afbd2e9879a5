// Which names the "*.TEXT" search lists.
#include <gtest/gtest.h>

#include <string>

#include "rtl/findallfiles.h"

namespace {

// One row of the table below: a name, the mask it is held against, and whether the search should
// list it. The name stays a narrow string here and becomes the platform's file name type only
// inside the test.
struct MaskCase {
  const char* name;
  const char* mask;
  bool listed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MaskCase; without it a failing row would be shown as raw bytes.
void PrintTo(const MaskCase& c, std::ostream* out) {
  *out << '"' << c.name << "\" ~ \"" << c.mask << '"';
}

class Mask : public testing::TestWithParam<MaskCase> {};

TEST_P(Mask, Matches) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(rtl::matchesMask(rtl::nameFromAscii(c.name), c.mask), c.listed)
      << '"' << c.name << "\" against \"" << c.mask << '"';
}

// The star may stand for nothing, so ".TEXT" is listed, but the dot is required, so "TEXT" is not.
// The mask must also reach the end of the name, which rules out "E.TEXT.txt".
INSTANTIATE_TEST_SUITE_P(
    Text, Mask,
    testing::Values(MaskCase{"A.TEXT", "*.TEXT", true}, MaskCase{"b.text", "*.TEXT", true},
                    MaskCase{"C.TeXt", "*.TEXT", true}, MaskCase{"D.B.TEXT", "*.TEXT", true},
                    MaskCase{".TEXT", "*.TEXT", true}, MaskCase{"X.TEXT.TEXT", "*.TEXT", true},
                    MaskCase{"E.TEXT.txt", "*.TEXT", false}, MaskCase{"F.TEXTX", "*.TEXT", false},
                    MaskCase{"G.TEXT1", "*.TEXT", false}, MaskCase{"TEXT", "*.TEXT", false},
                    MaskCase{"", "*.TEXT", false}, MaskCase{"A TEXT", "*.TEXT", false},
                    MaskCase{"A.TEX", "*.TEXT", false}));

TEST(Mask, ComparesBytesBeyondAsciiExactly) {
  // Only ASCII letters fold: any other byte must be the same to match.
  EXPECT_TRUE(rtl::matchesMask(rtl::nameFromAscii("\xC3\xA9t\xC3\xA9.TEXT"), "*.TEXT"));
  // The literal is split because a hex escape takes in every hex digit after it, and the E of
  // "EXT" is one.
  EXPECT_FALSE(rtl::matchesMask(rtl::nameFromAscii("A.\xC3\x9E"
                                                   "EXT"),
                                "*.TEXT"));
#ifdef _WIN32
  EXPECT_TRUE(rtl::matchesMask(L"\u00C9T\u00C9\u65E5.text", "*.TEXT"));
  EXPECT_FALSE(rtl::matchesMask(L"A.\u0422EXT", "*.TEXT"));  // Cyrillic Te is not T
#endif
}

}  // namespace
