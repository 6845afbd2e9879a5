// How WebAssembly SIMD finds the codes of a block (decode_blocks.h walks them).
#include "decode_wasm.h"

#ifdef LPTCONV_SIMD128_PATH
#include <wasm_simd128.h>

#include "decode_blocks.h"

namespace {

// Equal lanes compare to all ones, so OR merges the three tests. The DLE result comes in
// ready-made because the caller needs it for a mask of its own too.
[[gnu::always_inline]] inline v128_t codesIn(v128_t bytes, v128_t dles) {
  return wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(bytes, wasm_i8x16_splat(0)),
                                   wasm_i8x16_eq(bytes, wasm_i8x16_splat(CR))),
                      dles);
}

// Each bitmask holds 16 bits, lane 0 lowest: block byte 37 is lane 5 of q2, bit 5 of the high half
// and bit 37 of the result. That half is widened before its shift, as a 32-bit value cannot be
// shifted by 32.
[[gnu::always_inline]] inline std::uint64_t bitsOf(v128_t q0, v128_t q1, v128_t q2, v128_t q3) {
  const std::uint32_t low = wasm_i8x16_bitmask(q0) | wasm_i8x16_bitmask(q1) << 16U;
  const std::uint32_t high = wasm_i8x16_bitmask(q2) | wasm_i8x16_bitmask(q3) << 16U;
  return low | std::uint64_t{high} << 32U;
}

[[gnu::always_inline]] inline decode_blocks::Codes codesSimd128(const std::uint8_t* block) {
  const v128_t q0 = wasm_v128_load(block);
  const v128_t q1 = wasm_v128_load(block + 16);
  const v128_t q2 = wasm_v128_load(block + 32);
  const v128_t q3 = wasm_v128_load(block + 48);
  const v128_t dle = wasm_i8x16_splat(DLE);
  const v128_t d0 = wasm_i8x16_eq(q0, dle);
  const v128_t d1 = wasm_i8x16_eq(q1, dle);
  const v128_t d2 = wasm_i8x16_eq(q2, dle);
  const v128_t d3 = wasm_i8x16_eq(q3, dle);
  return {bitsOf(codesIn(q0, d0), codesIn(q1, d1), codesIn(q2, d2), codesIn(q3, d3)),
          bitsOf(d0, d1, d2, d3)};
}

}  // namespace

Decoded decodeBodySimd128(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
  // Input under 192 bytes goes wholly to the byte loop.
  LPTCONV_DECODE_BLOCKS(codesSimd128, 16);
}
#endif  // LPTCONV_SIMD128_PATH
