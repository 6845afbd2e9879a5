// The vector path of decodeBody for x86 CPUs, taken at run time where the CPU has SSSE3.
#include "decode_x86.h"

#include <tmmintrin.h>

#include <array>

namespace {

constexpr char kBlank = 0x20;

// Not every x86 CPU has SSSE3: the code is built for it only where this attribute says so.
#define LPTCONV_SSSE3 [[gnu::target("ssse3"), gnu::always_inline]] inline

LPTCONV_SSSE3 __m128i load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

LPTCONV_SSSE3 void store(std::uint8_t* at, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes);
}

LPTCONV_SSSE3 unsigned bitsOf(__m128i bytes, __m128i code) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, code)));
}

/// A chunk stores 32 bytes of spread text, or, 30 bytes on at most, 224 blanks: kDecodeRoom
/// covers either. It reads its 16 bytes and the count byte of a DLE that ends it.
constexpr std::ptrdiff_t kChunkReach = 17;

/// The position of the output from which a chunk still has its room; null when none.
std::uint8_t* chunkLimit(std::span<std::uint8_t> out) {
  return out.size() < kDecodeRoom ? nullptr : out.data() + (out.size() - kDecodeRoom);
}

/// For each pattern of CRs in 8 bytes: the shuffle that spreads the bytes apart to make room
/// for an LF after each CR (0x80 leaves a zero), the LFs to put in that room, and the length.
struct CrSpread {
  std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
  std::array<std::array<std::uint8_t, 16>, 256> lfs{};
  std::array<std::uint8_t, 256> length{};
};

constexpr CrSpread makeCrSpread() {
  CrSpread table;
  for (unsigned crs = 0; crs < 256; ++crs) {
    unsigned at = 0;
    for (unsigned i = 0; i < 8; ++i) {
      table.shuffle[crs][at++] = static_cast<std::uint8_t>(i);
      if ((crs >> i & 1U) != 0) {
        table.lfs[crs][at] = LF;
        table.shuffle[crs][at++] = 0x80;
      }
    }
    for (unsigned rest = at; rest < 16; ++rest) {
      table.shuffle[crs][rest] = 0x80;
    }
    table.length[crs] = static_cast<std::uint8_t>(at);
  }
  return table;
}

alignas(16) constexpr CrSpread kCrSpread = makeCrSpread();

/// The 8 bytes in the low half of `bytes`, whose CRs are `crs`, with an LF after each CR.
LPTCONV_SSSE3 void spreadCrs(__m128i bytes, unsigned crs, std::uint8_t*& o) {
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(&kCrSpread.shuffle[crs]));
  const __m128i lfs = _mm_load_si128(reinterpret_cast<const __m128i*>(&kCrSpread.lfs[crs]));
  store(o, _mm_or_si128(_mm_shuffle_epi8(bytes, shuffle), lfs));
  o += kCrSpread.length[crs];
}

/// How many of the 16 bits of `crs` are set.
unsigned crsIn(unsigned crs) {
  return kCrSpread.length[crs & 0xFFU] + kCrSpread.length[crs >> 8] - 16U;
}

/// The part of `in` and `out` that the chunk loop left, for the byte loop.
Decoded finishByBytes(std::span<const std::uint8_t> in, const std::uint8_t* p,
                      std::span<std::uint8_t> out, std::uint8_t* o) {
  const Decoded rest = decodeBodyScalar({p, in.data() + in.size()}, {o, out.data() + out.size()});
  return {static_cast<std::size_t>(p - in.data()) + rest.read,
          static_cast<std::size_t>(o - out.data()) + rest.written};
}

}  // namespace

// 16 bytes a chunk, with no branch for the CRs, the commonest code: each half of the chunk is
// spread apart by a byte shuffle and an LF put after each CR. Only a DLE or a NUL stops the
// flow: what came before it stays, and the next chunk starts right after it.
[[gnu::target("ssse3")]] Decoded decodeBodySsse3(std::span<const std::uint8_t> in,
                                                 std::span<std::uint8_t> out) noexcept {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const limit = chunkLimit(out);
  while (limit != nullptr && o <= limit && end - p >= kChunkReach) {
    const __m128i bytes = load(p);
    const unsigned nuls = bitsOf(bytes, _mm_setzero_si128());
    const unsigned crs = bitsOf(bytes, _mm_set1_epi8(CR));
    const unsigned others = nuls | bitsOf(bytes, _mm_set1_epi8(DLE));
    std::uint8_t* const start = o;
    spreadCrs(bytes, crs & 0xFFU, o);
    spreadCrs(_mm_srli_si128(bytes, 8), crs >> 8, o);
    if (others == 0) [[likely]] {
      p += 16;
      continue;
    }
    // Keep what came before the first DLE or NUL, then decode that one.
    const auto k = static_cast<unsigned>(__builtin_ctz(others));
    o = start + k + crsIn(crs & ((1U << k) - 1));
    if (p[k] == DLE) {
      const int count = p[k + 1] - kIndentBias;  // may lie in the next chunk: read ahead
      for (int done = 0; done < count; done += 16) {
        store(o + done, _mm_set1_epi8(kBlank));
      }
      o += count > 0 ? count : 0;
      p += k + 2;
    } else {
      p += k + static_cast<unsigned>(__builtin_ctz(~(nuls >> k)));  // the NUL run
    }
  }
  return finishByBytes(in, p, out, o);
}

bool cpuHasSsse3() noexcept {
  return __builtin_cpu_supports("ssse3") != 0;
}
