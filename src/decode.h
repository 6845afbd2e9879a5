// The body codes of a Lisa Pascal TEXT file, decoded a buffered block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

inline constexpr std::uint8_t NUL = 0x00;  // page filler
inline constexpr std::uint8_t CR = 0x0D;   // end of line
inline constexpr std::uint8_t DLE = 0x10;  // indentation: blanks + 32 in the next byte
inline constexpr std::uint8_t LF = 0x0A;
inline constexpr int kIndentBias = 32;

/// The room that decodeBody needs in its output to take one more step: the widest step is
/// an indentation of 255 - 32 blanks. (The vector paths store whole vectors and want more;
/// with less, they finish byte by byte.)
inline constexpr std::size_t kDecodeRoom = 256;

/// The first byte from `p` on that is not NUL, or `end`: page filler, and the holes of a
/// sparse file, passed eight bytes at a time.
inline const std::uint8_t* pastNuls(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  constexpr std::ptrdiff_t kWord = sizeof(std::uint64_t);
  for (std::uint64_t word = 0; end - p >= kWord; p += kWord) {
    std::memcpy(&word, p, kWord);
    if (word != 0) {
      break;
    }
  }
  while (p < end && *p == NUL) {
    ++p;
  }
  return p;
}

/// Why decodeBody stopped.
enum class Stop {
  kInputUsed,  // all of `in` is decoded
  kCountByte,  // the last byte of `in` is a DLE, whose count byte has not been read yet
  kRoomShort,  // fewer than kDecodeRoom bytes of `out` are left
};

struct Decoded {
  std::size_t read;     // bytes of the input taken
  std::size_t written;  // bytes of the output made
  Stop stop;
};

/// Decodes body codes from `in` into `out`: CR becomes CR LF, DLE n becomes n - 32 blanks
/// (none when n <= 32), NUL vanishes, every other byte is copied. Stops when `in` is used up,
/// before a DLE that is the last byte of `in`, or when fewer than kDecodeRoom bytes of `out`
/// are left, and says which. May scribble on `out` past what it reports written, never past
/// its end.
Decoded decodeBody(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

/// The byte loop behind decodeBody, for any CPU.
Decoded decodeBodyScalar(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

/// One way of decoding, all with the same result.
struct DecodePath {
  using Fn = Decoded (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>) noexcept;
  const char* name;
  Fn decode;
};

/// The paths this CPU can run, the one decodeBody takes first.
std::span<const DecodePath> decodePaths() noexcept;

/// Makes decodeBody take `path` from now on instead of the first of decodePaths(): for the
/// tests, which drive each path through the whole program.
void useDecodePath(const DecodePath& path) noexcept;
