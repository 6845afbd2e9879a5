// The page's decoder: the console tool's decodeBody, fed one block of a file at a time by the
// page's worker, which copies bytes into `input` and out of `output`. It keeps the state that
// the console tool keeps in its file buffers: the header still to drop, a DLE whose count byte
// is in the next block; and the output's CRC-32, for the zip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "crc32.h"
#include "decode.h"

namespace {

constexpr std::size_t kHeaderSize = 1024;
constexpr std::size_t kBlockSize = 65536;

std::uint8_t input[kBlockSize];
std::uint8_t output[kBlockSize];
std::size_t inputUsed = 0;
std::size_t inputEnd = 0;
std::size_t headerLeft = kHeaderSize;
bool countByteDue = false;
std::uint32_t outputCrc = 0;

}  // namespace

#define LPT_EXPORT(name) extern "C" __attribute__((export_name(name)))

/// Where the worker puts the next block of a file, and how much it may put there.
LPT_EXPORT("input") std::uint8_t* inputBlock() {
  return input;
}
LPT_EXPORT("blockSize") std::size_t blockSize() {
  return kBlockSize;
}
/// Where `step` leaves what it decoded.
LPT_EXPORT("output") std::uint8_t* outputBlock() {
  return output;
}

/// A new file starts: its header is still to come.
LPT_EXPORT("begin") void begin() {
  inputUsed = inputEnd = 0;
  headerLeft = kHeaderSize;
  countByteDue = false;
  outputCrc = 0;
}

/// The next `length` bytes of the file are at `input`.
LPT_EXPORT("feed") void feed(std::size_t length) {
  inputUsed = 0;
  inputEnd = length < kBlockSize ? length : kBlockSize;
}

/// Decodes what the output holds of the block fed; the bytes it made are at `output`. Called
/// until it makes none, when the block is used up.
LPT_EXPORT("step") std::size_t step() {
  const std::size_t header = headerLeft < inputEnd - inputUsed ? headerLeft : inputEnd - inputUsed;
  headerLeft -= header;
  inputUsed += header;
  std::size_t made = 0;
  if (countByteDue && inputUsed < inputEnd) {
    const int blanks = input[inputUsed++] - kIndentBias;
    if (blanks > 0) {
      std::memset(output, ' ', static_cast<std::size_t>(blanks));
      made = static_cast<std::size_t>(blanks);
    }
    countByteDue = false;
  }
  const Decoded decoded = decodeBody(std::span(input + inputUsed, inputEnd - inputUsed),
                                     std::span(output + made, kBlockSize - made));
  inputUsed += decoded.read;
  if (decoded.stop == Stop::kCountByte) {
    ++inputUsed;
    countByteDue = true;
  }
  made += decoded.written;
  outputCrc = crc32(outputCrc, output, made);
  return made;
}

/// The file has ended: the line break that ends every output is at `output`, and the result
/// is its length; or -1 where the console tool reads past the end of the file (a header cut
/// short, or a DLE as the last byte), which gives no output.
LPT_EXPORT("end") int end() {
  if (headerLeft > 0 || countByteDue) {
    return -1;
  }
  output[0] = CR;
  output[1] = LF;
  outputCrc = crc32(outputCrc, output, 2);
  return 2;
}

/// The CRC-32 of the output made since `begin`.
LPT_EXPORT("crc") std::uint32_t crc() {
  return outputCrc;
}

/// The CRC-32 of the first `length` bytes at `input`, alone: web/bench.mjs times it.
LPT_EXPORT("crcOfInput") std::uint32_t crcOfInput(std::size_t length) {
  return crc32(0, input, length < kBlockSize ? length : kBlockSize);
}
