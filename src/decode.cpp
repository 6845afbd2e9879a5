#include "decode.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define LPTCONV_SSE2_CODE 1
#endif

namespace {

constexpr std::uint8_t kBlank = 0x20;

bool isCode(std::uint8_t byte) {
  constexpr std::uint32_t kCodes = (1U << NUL) | (1U << CR) | (1U << DLE);
  return byte <= DLE && ((kCodes >> byte) & 1U) != 0;
}

/// Decodes the code at `p`; false, taking nothing, for a DLE whose count byte is not in
/// [p, end). The caller guarantees kDecodeRoom bytes at `o`.
bool decodeCode(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t*& o) {
  switch (*p) {
    case CR:
      o[0] = CR;
      o[1] = LF;
      o += 2;
      ++p;
      return true;
    case DLE: {
      if (end - p < 2) {
        return false;
      }
      const int blanks = p[1] - kIndentBias;
      if (blanks > 0) {
        std::memset(o, kBlank, static_cast<std::size_t>(blanks));
        o += blanks;
      }
      p += 2;
      return true;
    }
    default:  // NUL
      ++p;
      return true;
  }
}

/// The last output position from which a step still has kDecodeRoom bytes; null when none.
std::uint8_t* stepLimit(std::span<std::uint8_t> out) {
  return out.size() < kDecodeRoom ? nullptr : out.data() + (out.size() - kDecodeRoom);
}

Decoded decodedBetween(std::span<const std::uint8_t> in, const std::uint8_t* p,
                       std::span<std::uint8_t> out, const std::uint8_t* o) {
  return {static_cast<std::size_t>(p - in.data()), static_cast<std::size_t>(o - out.data())};
}

#ifdef LPTCONV_SSE2_CODE
[[gnu::target("sse2")]] Decoded decodeBodySse2(std::span<const std::uint8_t> in,
                                               std::span<std::uint8_t> out) noexcept {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const limit = stepLimit(out);
  if (limit == nullptr) {
    return {0, 0};
  }
  const __m128i nul = _mm_setzero_si128();
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
  const __m128i dle = _mm_set1_epi8(static_cast<char>(DLE));
  while (o <= limit) {
    if (end - p >= 16) {
      // Store all sixteen bytes, then keep only those before the first code.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, cr)),
                                        _mm_cmpeq_epi8(v, dle));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      if (mask == 0) {
        p += 16;
        o += 16;
        continue;
      }
      const auto ordinary = static_cast<unsigned>(__builtin_ctz(mask));
      p += ordinary;
      o += ordinary;
    } else {
      while (p < end && !isCode(*p)) {
        *o++ = *p++;
      }
      if (p == end) {
        break;
      }
    }
    if (!decodeCode(p, end, o)) {
      break;
    }
  }
  return decodedBetween(in, p, out, o);
}
#endif

}  // namespace

Decoded decodeBodyScalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const limit = stepLimit(out);
  if (limit == nullptr) {
    return {0, 0};
  }
  while (p < end && o <= limit) {
    if (!isCode(*p)) {
      *o++ = *p++;
    } else if (!decodeCode(p, end, o)) {
      break;
    }
  }
  return decodedBetween(in, p, out, o);
}

bool decodeHasVectorPath() noexcept {
#if defined(__SSE2__)
  return true;
#elif defined(LPTCONV_SSE2_CODE)
  static const bool hasSse2 = __builtin_cpu_supports("sse2");
  return hasSse2;
#else
  return false;
#endif
}

Decoded decodeBody(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
#ifdef LPTCONV_SSE2_CODE
  if (decodeHasVectorPath()) {
    return decodeBodySse2(in, out);
  }
#endif
  return decodeBodyScalar(in, out);
}
