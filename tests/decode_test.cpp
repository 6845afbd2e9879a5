// What each body byte becomes, through every decoding path and at every block edge.
#include "decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "byte_cases.h"
#include "decode_driver.h"
#include "decode_x86.h"
#include "lisatext_fixture.h"

namespace {

using lisatext::bytes;
std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// The output of `path` on `body` in blocks; a fault the driver saw fails the test.
std::optional<std::string> decodeInBlocks(DecodePath::Fn decode, std::string_view body,
                                          std::size_t blockSize, std::size_t roomSize) {
  lisatext::BlockRun run = lisatext::decodeInBlocks(decode, body, blockSize, roomSize);
  EXPECT_EQ(run.fault, "");
  return run.out;
}

class DecodeBytes : public testing::TestWithParam<ByteCase> {};

TEST_P(DecodeBytes, EveryPathAtEveryBlockSize) {
  const ByteCase& c = GetParam();
  for (const DecodePath& path : decodePaths()) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{15},
                                    std::size_t{16}, std::size_t{17}, c.body.size() + 1}) {
      SCOPED_TRACE(std::string(path.name) + ", block " + std::to_string(block));
      EXPECT_EQ(decodeInBlocks(path.decode, c.body, block, kDecodeRoom), c.out);
      EXPECT_EQ(decodeInBlocks(path.decode, c.body, block, 8192), c.out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeBytes, testing::ValuesIn(byteCases()),
                         [](const testing::TestParamInfo<ByteCase>& info) {
                           return std::string(info.param.name);
                         });

// Every path the CPU can run is offered, the fastest first; the byte loop always, and last.
TEST(Decode, PathsOfThisCpu) {
  std::vector<std::string> names;
  for (const DecodePath& path : decodePaths()) {
    names.emplace_back(path.name);
  }
  std::vector<std::string> expected;
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2") != 0) {
    expected.emplace_back("avx2");
  }
  if (__builtin_cpu_supports("sse2") != 0) {
    expected.emplace_back("sse2");
  }
#endif
  expected.emplace_back("scalar");
  EXPECT_EQ(names, expected);
}

#ifdef LPTCONV_X86_PATHS
// The path by what cpuid and XCR0 say: AVX2 only where the system saves the YMM state too.
TEST(Decode, VectorsTheCpuAndTheSystemAllow) {
  constexpr std::uint32_t kOsXsave = 1U << 27;
  constexpr std::uint32_t kSse2 = 1U << 26;
  constexpr std::uint32_t kAvx2 = 1U << 5;
  struct Row {
    const char* what;
    CpuFeatures cpu;
    bool avx2;
    bool sse2;
  };
  const Row rows[] = {
      {"no cpuid", {}, false, false},
      {"a Pentium III: no SSE2", {2, 0, 1U << 25, 0, 0}, false, false},
      {"SSE2, no XSAVE", {0xD, 0, kSse2, 0, 0}, false, true},
      {"AVX2 in XMM and YMM state", {0xD, kOsXsave, kSse2, kAvx2, 0x7}, true, true},
      {"AVX2, the system saves no YMM state", {0xD, kOsXsave, kSse2, kAvx2, 0x3}, false, true},
      {"AVX2, no XMM state", {0xD, kOsXsave, kSse2, kAvx2, 0x5}, false, true},
      {"AVX2 bit, XGETBV not enabled", {0xD, 0, kSse2, kAvx2, 0}, false, true},
      {"AVX2 bit, but leaf 7 is past the highest", {6, kOsXsave, kSse2, kAvx2, 0x7}, false, true},
      {"YMM state, no AVX2: a Sandy Bridge", {0xD, kOsXsave, kSse2, 0, 0x7}, false, true},
      {"AVX-512 state as well", {0x16, kOsXsave, kSse2, kAvx2 | (1U << 16), 0xE7}, true, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(allowsAvx2(row.cpu), row.avx2) << row.what;
    EXPECT_EQ(allowsSse2(row.cpu), row.sse2) << row.what;
  }
}
#endif

TEST(Decode, StopsWhenRoomIsShort) {
  std::vector<std::uint8_t> out(kDecodeRoom - 1);
  const std::string body(100, 'x');
  for (const DecodePath& path : decodePaths()) {
    for (const std::span<std::uint8_t> room : {std::span(out), std::span<std::uint8_t>()}) {
      const Decoded step = path.decode(asBytes(body), room);
      EXPECT_EQ(step.read, 0U) << path.name;
      EXPECT_EQ(step.written, 0U) << path.name;
      EXPECT_EQ(step.stop, Stop::kRoomShort) << path.name;
    }
  }
}

/// The codes at their widest, around a long run of text: what fills the output room fastest.
std::string widestCodes() {
  std::string body(300, 'a');
  body += bytes({0x0D, 0x10, 0xFF});  // a line break, then the widest indent
  body += std::string(40, 'b') + bytes({0x10, 0xFF}) + "ccc";  // the widest indent mid-line
  body += std::string(70, '\0') + std::string(130, 'd');       // page filler
  body += bytes({0x0D, 0x0D, 0x10, 0x40}) + std::string(10, 'e') + std::string(5, '\0');
  body += bytes({0x0D, 0x10, 0xFF, 'f'});
  return body;
}

/// Each path, given exactly `room` bytes of output room for one call, whatever the room and
/// wherever the codes fall against its 64-byte blocks: never a byte past the room, a result
/// that is the model's up to where it stopped, and a stop only where the room ran short.
TEST(Decode, RoomEndingAtEveryOffset) {
  constexpr std::size_t kGuard = 1024;  // more than any step may scribble
  constexpr std::uint8_t kGuardByte = 0xA5;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const std::string body = std::string(shift, 'p') + widestCodes();
    // The model's output, and how much of it each whole code of the body gives.
    const std::string model = lisatext::decodeModel(body);
    std::vector<std::optional<std::size_t>> outputAfter(body.size() + 1);
    for (std::size_t at = 0; at <= body.size(); ++at) {
      bool whole = true;
      const std::string part = lisatext::decodeModel(std::string_view(body).substr(0, at), &whole);
      const bool splitsDle = at > 0 && !whole;
      if (!splitsDle) {
        outputAfter[at] = part.size();
      }
    }
    // The input in a buffer of its own size, so that a read past it is a sanitizer's error.
    const std::vector<std::uint8_t> in(body.begin(), body.end());
    for (const DecodePath& path : decodePaths()) {
      for (std::size_t room = 0; room <= model.size() + kDecodeRoom; ++room) {
        std::vector<std::uint8_t> out(room + kGuard, kGuardByte);
        const Decoded step = path.decode(in, {out.data(), room});
        const auto where = [&] {
          return std::string(path.name) + ", shift " + std::to_string(shift) + ", room " +
                 std::to_string(room);
        };
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                                [](std::uint8_t byte) { return byte == kGuardByte; }))
            << "wrote past its room: " << where();
        ASSERT_LE(step.read, in.size()) << where();
        ASSERT_EQ(outputAfter[step.read], step.written) << where();
        ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.written)),
                  model.substr(0, step.written))
            << where();
        if (step.read < in.size()) {
          ASSERT_EQ(step.stop, Stop::kRoomShort) << where();
          ASSERT_LT(room - step.written, kDecodeRoom) << "stopped with room left: " << where();
        } else {
          ASSERT_EQ(step.stop, Stop::kInputUsed) << where();
        }
      }
    }
  }
}

/// Random bodies, rich in the three codes, against the byte-at-a-time model.
TEST(Decode, MatchesByteModelOnRandomBodies) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<std::size_t> length(0, 6000);
  std::uniform_int_distribution<std::size_t> blockSize(1, 4000);
  std::uniform_int_distribution<std::size_t> roomSize(kDecodeRoom, 12 * kDecodeRoom);
  for (int round = 0; round < 1500; ++round) {
    std::string body(length(random), '\0');
    for (char& byte : body) {
      const int k = kind(random);
      byte = static_cast<char>(k == 0 ? 0x00 : k == 1 ? 0x0D : k == 2 ? 0x10 : anyByte(random));
    }
    bool complete = true;
    const std::string model = lisatext::decodeModel(body, &complete);
    const std::optional<std::string> expected =
        complete ? std::optional<std::string>(model) : std::nullopt;
    const std::size_t block = blockSize(random);
    const std::size_t room = roomSize(random);
    for (const DecodePath& path : decodePaths()) {
      ASSERT_EQ(decodeInBlocks(path.decode, body, block, room), expected)
          << path.name << ", round " << round << ", block " << block << ", room " << room;
    }
  }
}

}  // namespace
