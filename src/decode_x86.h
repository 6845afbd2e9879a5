// The vector paths of decodeBody on x86, and whether the CPU can take them. For other CPUs
// decode_x86.cpp compiles to nothing, and LPTCONV_X86_PATHS is not defined.
#pragma once

#include "decode.h"

#if defined(__x86_64__) || defined(__i386__)
#define LPTCONV_X86_PATHS 1

Decoded decodeBodyAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;
Decoded decodeBodySse2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

bool cpuHasAvx2() noexcept;
bool cpuHasSse2() noexcept;
#endif
