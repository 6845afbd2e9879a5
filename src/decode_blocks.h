// The block walk that each vector path of decodeBody shares, in plain C++ that each inlines
// with the vectors of its own CPU: only how a path finds the codes of a block is its own.
//
// A path looks at the text 64 bytes at a time, at offsets that do not depend on it, and takes
// from each block a bit mask of its codes; then it walks the codes bit by bit. The text before
// a code is copied 32 bytes at a time whatever its length, and a code is one step of fixed
// stores: the commonest pair, a CR and the DLE that indents the next line, is a single step.
// Only an indentation past 30 blanks, text past 128 bytes and the NUL filler of a page take a
// branch that the text decides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "decode.h"

namespace decode_blocks {

inline constexpr std::uint8_t kBlank = 0x20;
inline constexpr std::ptrdiff_t kBlock = 64;
inline constexpr std::size_t kTextCopy = 128;  // the text copied before its length is looked at

/// The input a block may read: its own bytes, and kTextCopy bytes from its last code.
inline constexpr std::ptrdiff_t kBlockReach = kBlock + kTextCopy;
/// The output room a code needs after the text before it: CR LF and 30 blanks, then up to
/// 193 blanks more stored 32 at a time. The text copied whole ends within it.
inline constexpr std::ptrdiff_t kStepRoom = 32 + 224;
static_assert(kStepRoom >= static_cast<std::ptrdiff_t>(kTextCopy));

struct Stores {
  std::array<std::uint8_t, 32> lineBreak{};  // CR LF and 30 blanks
  std::array<std::uint8_t, 32> blanks{};
};

constexpr Stores makeStores() {
  Stores stores;
  stores.lineBreak.fill(kBlank);
  stores.lineBreak[0] = CR;
  stores.lineBreak[1] = LF;
  stores.blanks.fill(kBlank);
  return stores;
}

inline constexpr Stores kStores = makeStores();

/// Where the codes of a block are: bit i for its byte i.
struct Codes {
  std::uint64_t any;  // CR, DLE or NUL
  std::uint64_t dle;
};

/// Where a path is: the first input byte not decoded yet, and where its output goes.
struct Flow {
  const std::uint8_t* next;
  std::uint8_t* out;
};

// `kWidth` is the width of a path's vectors in bytes: its moves become that path's vector
// moves.

/// A vector of `kWidth` bytes.
template <int kWidth>
using Bytes [[gnu::vector_size(kWidth)]] = std::uint8_t;

/// 32 bytes at any addresses, `kWidth` at a time: each copy is one vector load and store.
template <int kWidth>
[[gnu::always_inline]] inline void move32(std::uint8_t* to, const std::uint8_t* from) {
  for (int i = 0; i < 32; i += kWidth) {
    Bytes<kWidth> bytes;
    std::memcpy(&bytes, from + i, kWidth);
    std::memcpy(to + i, &bytes, kWidth);
  }
}

/// The lowest bit set of `bits`, which has one. (32-bit x86 has no instruction for it;
/// WebAssembly has, whatever its pointers' width.)
[[gnu::always_inline]] inline int lowestBit(std::uint64_t bits) {
#ifdef __wasm__
  constexpr bool kCountsIn64Bits = true;
#else
  constexpr bool kCountsIn64Bits = sizeof(void*) >= sizeof(bits);
#endif
  if constexpr (kCountsIn64Bits) {
    return __builtin_ctzll(bits);
  } else {
    const auto low = static_cast<std::uint32_t>(bits);
    const auto high = static_cast<std::uint32_t>(bits >> 32U);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(high);
  }
}

/// The bits from `offset` up; all of them for an offset below 0.
[[gnu::always_inline]] inline std::uint64_t bitsFrom(std::ptrdiff_t offset) {
  return offset <= 0 ? ~std::uint64_t{0} : offset >= kBlock ? 0 : ~std::uint64_t{0} << offset;
}

/// `count` blanks at `o`, 32 at a time, scribbling up to 31 bytes more.
template <int kWidth>
[[gnu::always_inline]] inline void storeBlanks(std::uint8_t* o, int count) {
  for (int done = 0; done < count; done += 32) {
    move32<kWidth>(o + done, kStores.blanks.data());
  }
}

/// The `length` bytes of text at `from` to `to`, scribbling up to kTextCopy bytes more.
template <int kWidth>
[[gnu::always_inline]] inline void copyText(const std::uint8_t* from, std::uint8_t* to,
                                            std::size_t length) {
  for (std::size_t done = 0; done < kTextCopy; done += 32) {
    move32<kWidth>(to + done, from + done);
  }
  for (std::size_t done = kTextCopy; done < length; done += 32) {
    move32<kWidth>(to + done, from + done);
  }
}

/// max(count - 32, 0) blanks, without a branch.
[[gnu::always_inline]] inline int blanksOf(std::uint8_t count) {
  const int excess = count - kIndentBias;
  return excess & ~(excess >> 31);
}

/// A CR at `code`, and the DLE and count after it when they indent the next line; returns
/// the byte after what it took.
template <int kWidth>
[[gnu::always_inline]] inline const std::uint8_t* takeLineBreak(const std::uint8_t* code,
                                                                std::uint8_t*& o) {
  move32<kWidth>(o, kStores.lineBreak.data());
  // Whether a line is indented is as good as random: no branch.
  const int indented = -static_cast<int>(code[1] == DLE);  // all ones, or none
  const int blanks = blanksOf(code[2]) & indented;
  if (blanks > 30) [[unlikely]] {
    storeBlanks<kWidth>(o + 32, blanks - 30);
  }
  o += 2 + blanks;
  return code + 1 + (indented & 2);
}

/// A DLE at `code` and its count; returns the byte after them.
template <int kWidth>
[[gnu::always_inline]] inline const std::uint8_t* takeIndent(const std::uint8_t* code,
                                                             std::uint8_t*& o) {
  const int blanks = blanksOf(code[1]);
  move32<kWidth>(o, kStores.blanks.data());
  if (blanks > 32) [[unlikely]] {
    storeBlanks<kWidth>(o + 32, blanks - 32);
  }
  o += blanks;
  return code + 2;
}

/// Decodes the codes of `block` and the text before each; false, with `flow` before a code,
/// when the output has no room left for it. `end` ends the input.
template <int kWidth>
[[gnu::always_inline]] inline bool decodeBlock(const std::uint8_t* block, const Codes& codes,
                                               Flow& flow, const std::uint8_t* end,
                                               const std::uint8_t* outEnd) {
  // Bytes that the last block's last step took are no codes.
  std::uint64_t left = codes.any & bitsFrom(flow.next - block);
  while (left != 0) {
    const int offset = lowestBit(left);
    left &= left - 1;
    const std::uint8_t* const code = block + offset;
    const auto length = static_cast<std::size_t>(code - flow.next);
    if (outEnd - flow.out < static_cast<std::ptrdiff_t>(length) + kStepRoom) {
      return false;
    }
    copyText<kWidth>(flow.next, flow.out, length);
    flow.out += length;
    // Each step drops from `left` the bytes it takes, whatever they are: a count is never a
    // code. The masks say it sooner than the bytes would. (Shifts by offset + 1 come in two,
    // as offset + 1 may be 64.)
    if (*code == CR) {
      const std::uint64_t taken = ((codes.dle >> offset) >> 1 & 1) * 3;
      left &= ~((taken << offset) << 1);
      flow.next = takeLineBreak<kWidth>(code, flow.out);
    } else if (*code == DLE) {
      left &= ~((std::uint64_t{1} << offset) << 1);
      flow.next = takeIndent<kWidth>(code, flow.out);
    } else {
      flow.next = pastNuls(code + 1, end);
      left &= bitsFrom(flow.next - block);
    }
  }
  return true;
}

/// The part of `in` and `out` that the blocks left, for the byte loop.
inline Decoded finishByBytes(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                             const Flow& flow) {
  const Decoded rest =
      decodeBodyScalar({flow.next, in.data() + in.size()}, {flow.out, out.data() + out.size()});
  return {static_cast<std::size_t>(flow.next - in.data()) + rest.read,
          static_cast<std::size_t>(flow.out - out.data()) + rest.written, rest.stop};
}

}  // namespace decode_blocks

/// The body of a path: decodes `in` into `out` block by block with `codesOf` and vectors of
/// `width` bytes, then the rest byte by byte. (A macro, as only code compiled for the path may
/// inline codesOf.)
#define LPTCONV_DECODE_BLOCKS(codesOf, width)                                       \
  decode_blocks::Flow flow{in.data(), out.data()};                                  \
  const std::uint8_t* const end = in.data() + in.size();                            \
  const std::uint8_t* const outEnd = out.data() + out.size();                       \
  for (const std::uint8_t* block = flow.next;                                       \
       end - block >= decode_blocks::kBlockReach &&                                 \
       decode_blocks::decodeBlock<width>(block, codesOf(block), flow, end, outEnd); \
       block += decode_blocks::kBlock) {                                            \
  }                                                                                 \
  return decode_blocks::finishByBytes(in, out, flow)
