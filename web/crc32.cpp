// Slice-by-16: sixteen tables, each the one before it shifted by one more byte, so that one step
// takes sixteen bytes with sixteen lookups and no loop-carried byte chain.
#include "crc32.h"

#include <array>

namespace {

constexpr std::size_t kStep = 16;
using Tables = std::array<std::array<std::uint32_t, 256>, kStep>;

// Made at the first use rather than by the compiler: in the page, 16 KiB of tables would be
// 22 KiB of base64 in each decoder.
Tables makeTables() {
  Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
    }
    tables[0][byte] = crc;
  }
  for (std::size_t table = 1; table < kStep; ++table) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t before = tables[table - 1][byte];
      tables[table][byte] = (before >> 8) ^ tables[0][before & 0xFFU];
    }
  }
  return tables;
}

const Tables& tables() {
  static const Tables made = makeTables();
  return made;
}

/// The little-endian word of the four bytes at `bytes`.
std::uint32_t wordAt(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8U |
         static_cast<std::uint32_t>(bytes[2]) << 16U | static_cast<std::uint32_t>(bytes[3]) << 24U;
}

/// The four lookups in `t` of the word `word`, whose first byte takes table `first`.
std::uint32_t lookups(const Tables& t, std::uint32_t word, std::size_t first) {
  return t[first][word & 0xFFU] ^ t[first - 1][(word >> 8U) & 0xFFU] ^
         t[first - 2][(word >> 16U) & 0xFFU] ^ t[first - 3][word >> 24U];
}

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
  const Tables& t = tables();
  crc = ~crc;
  for (; length >= kStep; bytes += kStep, length -= kStep) {
    crc = lookups(t, crc ^ wordAt(bytes), 15) ^ lookups(t, wordAt(bytes + 4), 11) ^
          lookups(t, wordAt(bytes + 8), 7) ^ lookups(t, wordAt(bytes + 12), 3);
  }
  for (; length > 0; ++bytes, --length) {
    crc = (crc >> 8U) ^ t[0][(crc ^ *bytes) & 0xFFU];
  }
  return ~crc;
}
