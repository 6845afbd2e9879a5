// Which existing outputs that are Windows reparse points are replaced, and which refused.
#include "rtl/reparse_points.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using rtl::OutputAction;

// One table row: the attributes and tag passed to outputActionOf, and the action expected back.
// Rows are filled by position, and the two integers share a type, so swapping these fields would
// still compile.
struct Point {
  const char* what;
  std::uint32_t attributes;
  // Counts only when the attributes include 0x400: 0xA000000C is refused with 0x420 but replaced
  // with 0x20.
  std::uint32_t tag;
  OutputAction action;
};

TEST(ReparsePoints, OnlyLinksAreRefused) {
  constexpr std::uint32_t kFile = 0x20;           // FILE_ATTRIBUTE_ARCHIVE
  constexpr std::uint32_t kPoint = 0x20 | 0x400;  // ... | FILE_ATTRIBUTE_REPARSE_POINT
  // The refused tags have bit 0x20000000 set, Windows' mark of a name surrogate (0xA = 1010 in
  // binary); the replaced points' tags start with 0x8, 0x9 or 0xC and lack it.
  const std::vector<Point> points = {
      {"an ordinary file", kFile, 0, OutputAction::kReplace},
      {"a tag without the attribute", kFile, 0xA000000C, OutputAction::kReplace},
      {"a symbolic link", kPoint, 0xA000000C, OutputAction::kRefuse},
      {"a junction (mount point)", kPoint, 0xA0000003, OutputAction::kRefuse},
      {"a WSL symbolic link", kPoint, 0xA000001D, OutputAction::kRefuse},
      {"a container's link", kPoint, 0xA0000027, OutputAction::kRefuse},
      {"a cloud placeholder", kPoint, 0x9000001A, OutputAction::kReplace},
      {"a cloud placeholder, pinned", kPoint, 0x9000601A, OutputAction::kReplace},
      {"a OneDrive file", kPoint, 0x80000021, OutputAction::kReplace},
      {"a deduplicated file", kPoint, 0x80000013, OutputAction::kReplace},
      {"a compressed (WOF) file", kPoint, 0x80000017, OutputAction::kReplace},
      {"a container overlay", kPoint, 0x80000018, OutputAction::kReplace},
      {"a storage-tier (HSM) file", kPoint, 0xC0000004, OutputAction::kReplace},
      {"an app execution alias", kPoint, 0x8000001B, OutputAction::kReplace},
  };
  for (const Point& point : points) {
    // EXPECT rather than ASSERT lets later rows run after a mismatch; the streamed text tells
    // which row failed.
    EXPECT_EQ(rtl::outputActionOf(point.attributes, point.tag), point.action) << point.what;
  }
}

}  // namespace
