// The vector paths of decodeBody on x86, and whether the CPU can take them.
#pragma once

#include "decode.h"

Decoded decodeBodyAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;
Decoded decodeBodySse2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

bool cpuHasAvx2() noexcept;
bool cpuHasSse2() noexcept;
