// The vector path of decodeBody on x86, and whether the CPU can take it.
#pragma once

#include "decode.h"

Decoded decodeBodySsse3(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

bool cpuHasSsse3() noexcept;
