#include "crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

/// One bit a step, as the zip format defines the sum.
std::uint32_t bitwise(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1U) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
    }
  }
  return ~crc;
}

TEST(Crc32, KnownSums) {
  EXPECT_EQ(crc32(0, nullptr, 0), 0U);
  EXPECT_EQ(crc32(0, bytesOf("a"), 1), 0xE8B7BE43U);
  EXPECT_EQ(crc32(0, bytesOf("123456789"), 9), 0xCBF43926U);
}

// Every length around the sixteen-byte step, every alignment, and the sum carried across any
// split, as the page's workers carry it from one decoded block to the next.
TEST(Crc32, AnySplitGivesTheSumOfTheWhole) {
  std::vector<std::uint8_t> bytes(70);
  std::uint32_t seed = 12345;
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(seed >> 24U);
  }
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t from = 0; from < 8; ++from) {
      const std::vector<std::uint8_t> part(
          bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
      const std::uint32_t expected = bitwise(part);
      ASSERT_EQ(crc32(0, part.data(), length), expected) << length << " from " << from;
      for (std::size_t split = 0; split <= length; ++split) {
        ASSERT_EQ(crc32(crc32(0, part.data(), split), part.data() + split, length - split),
                  expected)
            << length << " split at " << split;
      }
    }
  }
}

}  // namespace
