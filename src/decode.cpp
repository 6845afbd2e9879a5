/*
 * Decodes body codes one byte at a time and settles which decoder a run uses. The byte loop is a
 * path in its own right and also finishes what the block walk leaves over, so its stop reasons
 * become theirs. decodeBody calls through one shared pointer, which useDecodePath may set at any
 * time; if it is still null, the first call fills it with the head of the path list.
 */
#include "decode.h"

#include <cstring>
#include <vector>

#include "decode_wasm.h"
#include "decode_x86.h"

namespace {

constexpr std::uint8_t kBlank = 0x20;

// The range test must come first, since shifting a 32-bit value by 32 or more is undefined. CR
// passes it and finds bit 13 set.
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
      // A count of 40 gives 8 blanks; 32 or less gives none, yet both bytes are taken.
      const int blanks = p[1] - kIndentBias;
      if (blanks > 0) {
        std::memset(o, kBlank, static_cast<std::size_t>(blanks));
        o += blanks;
      }
      p += 2;
      return true;
    }
    default:  // a run of NULs
      p = pastNuls(p, end);
      return true;
  }
}

/// The last output position from which a step still has kDecodeRoom bytes; null when none.
std::uint8_t* stepLimit(std::span<std::uint8_t> out) {
  // For 300 bytes of room the limit is offset 44; a shorter span would make the subtraction wrap.
  return out.size() < kDecodeRoom ? nullptr : out.data() + (out.size() - kDecodeRoom);
}

Decoded decodedBetween(std::span<const std::uint8_t> in, const std::uint8_t* p,
                       std::span<std::uint8_t> out, const std::uint8_t* o, Stop stop) {
  return {static_cast<std::size_t>(p - in.data()), static_cast<std::size_t>(o - out.data()), stop};
}

}  // namespace

Decoded decodeBodyScalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint8_t* o = out.data();
  std::uint8_t* const limit = stepLimit(out);
  if (limit == nullptr) {
    return {0, 0, in.empty() ? Stop::kInputUsed : Stop::kRoomShort};
  }
  while (p < end) {
    if (o > limit) {
      return decodedBetween(in, p, out, o, Stop::kRoomShort);
    }
    if (!isCode(*p)) {
      *o++ = *p++;
    } else if (!decodeCode(p, end, o)) {
      // The DLE stays untaken, so a caller can offer it again together with its count.
      return decodedBetween(in, p, out, o, Stop::kCountByte);
    }
  }
  return decodedBetween(in, p, out, o, Stop::kInputUsed);
}

std::span<const DecodePath> decodePaths() noexcept {
  // Built once and kept, so the returned span stays valid.
  static const std::vector<DecodePath> paths = [] {
    std::vector<DecodePath> found;
#ifdef LPTCONV_SIMD128_PATH
    found.push_back({"simd128", &decodeBodySimd128});
#endif
#ifdef LPTCONV_X86_PATHS
    if (cpuHasAvx2()) {
      found.push_back({"avx2", &decodeBodyAvx2});
    }
    if (cpuHasSse2()) {
      found.push_back({"sse2", &decodeBodySse2});
    }
#endif
    // Needs no CPU test, so the list is never empty; being last, it yields to the vector paths.
    found.push_back({"scalar", &decodeBodyScalar});
    return found;
  }();
  return paths;
}

namespace {
DecodePath::Fn chosenPath = nullptr;  // the run is one thread
}  // namespace

void useDecodePath(const DecodePath& path) noexcept {
  chosenPath = path.decode;
}

Decoded decodeBody(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  if (chosenPath == nullptr) {
    chosenPath = decodePaths().front().decode;
  }
  return chosenPath(in, out);
}
