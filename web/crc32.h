// The zip's CRC-32 (ISO-HDLC: reflected, polynomial 0xEDB88320), sixteen bytes a step: the page
// computes it in its workers as each output is made, where JavaScript's one byte a step took
// most of a large run's time in some browsers.
#pragma once

#include <cstddef>
#include <cstdint>

/// The CRC-32 of what `crc` (of the bytes before, 0 at first) covers and then `bytes`.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length);
