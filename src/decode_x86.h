// The vector paths of decodeBody on x86, and whether the CPU can take them. For other CPUs
// decode_x86.cpp compiles to nothing, and LPTCONV_X86_PATHS is not defined.
#pragma once

#include <cstdint>

#include "decode.h"

#if defined(__x86_64__) || defined(__i386__)
#define LPTCONV_X86_PATHS 1

Decoded decodeBodyAvx2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;
Decoded decodeBodySse2(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

/// What cpuid says of the CPU, and XCR0 of the state the system saves on a task switch.
struct CpuFeatures {
  std::uint32_t maxLeaf = 0;   // the highest basic cpuid leaf
  std::uint32_t leaf1Ecx = 0;  // bit 27: OSXSAVE, the system enabled XGETBV
  std::uint32_t leaf1Edx = 0;  // bit 26: SSE2
  std::uint32_t leaf7Ebx = 0;  // bit 5: AVX2
  std::uint64_t xcr0 = 0;      // bits 1 and 2: XMM and YMM state saved; 0 without OSXSAVE
};

/// This CPU's, asked of cpuid and XGETBV.
CpuFeatures cpuFeatures() noexcept;
/// AVX2 needs the CPU's bit and the system's consent: without YMM state saved, a task switch
/// would lose the upper halves of the registers.
bool allowsAvx2(const CpuFeatures& cpu) noexcept;
bool allowsSse2(const CpuFeatures& cpu) noexcept;

bool cpuHasAvx2() noexcept;
bool cpuHasSse2() noexcept;
#endif
