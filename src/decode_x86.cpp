// The vector paths of decodeBody for x86 CPUs, each taken at run time where the CPU has it:
// how AVX2 and SSE2 find the codes of a block (decode_blocks.h walks them).
#include "decode_x86.h"

#ifdef LPTCONV_X86_PATHS
#include <cpuid.h>
#include <immintrin.h>

#include "decode_blocks.h"

namespace {

// The target attribute lets these functions use AVX2 intrinsics even if the rest of the build does
// not enable AVX2. A forced inline works only into a caller whose target has AVX2 too, so
// decodeBodyAvx2 carries the same target.
#define LPTCONV_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

LPTCONV_AVX2 std::uint64_t bitsOf(__m256i low, __m256i high) {
  // movemask returns a signed int, so a match in byte 31 makes it negative. Without the cast to 32
  // unsigned bits, widening 0x80000000 would set bits 32 to 63 as well and report matches in the
  // high half.
  const auto lowBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
  const auto highBits = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
  return lowBits | std::uint64_t{highBits} << 32;
}

// Marks with 0xFF each byte that is zero, CR or DLE. The caller passes the DLE comparison in
// because it needs that result by itself too.
LPTCONV_AVX2 __m256i codesIn(__m256i bytes, __m256i dles) {
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256()),
                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(CR)))),
      dles);
}

// Reads 64 bytes at any alignment, so all 64 must be readable. Bit i of each mask stands for
// block[i]: a DLE at block[40] is bit 8 of the high half and bit 40 of both masks, while a CR
// there sets it in the first mask only.
LPTCONV_AVX2 decode_blocks::Codes codesAvx2(const std::uint8_t* block) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const __m256i dle = _mm256_set1_epi8(static_cast<char>(DLE));
  const __m256i lowDles = _mm256_cmpeq_epi8(low, dle);
  const __m256i highDles = _mm256_cmpeq_epi8(high, dle);
  return {bitsOf(codesIn(low, lowDles), codesIn(high, highDles)), bitsOf(lowDles, highDles)};
}

#define LPTCONV_SSE2 [[gnu::target("sse2"), gnu::always_inline]] inline

LPTCONV_SSE2 std::uint64_t bitsOf(__m128i q0, __m128i q1, __m128i q2, __m128i q3) {
  // Each movemask gives 16 bits, so q1 moves up by 16: a match in its byte 3 becomes bit 19.
  const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(q0) | _mm_movemask_epi8(q1) << 16);
  const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(q2) | _mm_movemask_epi8(q3) << 16);
  return low | std::uint64_t{high} << 32;
}

LPTCONV_SSE2 __m128i codesIn(__m128i bytes, __m128i dles) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()),
                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(CR)))),
                      dles);
}

LPTCONV_SSE2 decode_blocks::Codes codesSse2(const std::uint8_t* block) {
  const auto* const at = reinterpret_cast<const __m128i*>(block);
  const __m128i q0 = _mm_loadu_si128(at);
  const __m128i q1 = _mm_loadu_si128(at + 1);
  const __m128i q2 = _mm_loadu_si128(at + 2);
  const __m128i q3 = _mm_loadu_si128(at + 3);
  const __m128i dle = _mm_set1_epi8(static_cast<char>(DLE));
  const __m128i d0 = _mm_cmpeq_epi8(q0, dle);
  const __m128i d1 = _mm_cmpeq_epi8(q1, dle);
  const __m128i d2 = _mm_cmpeq_epi8(q2, dle);
  const __m128i d3 = _mm_cmpeq_epi8(q3, dle);
  return {bitsOf(codesIn(q0, d0), codesIn(q1, d1), codesIn(q2, d2), codesIn(q3, d3)),
          bitsOf(d0, d1, d2, d3)};
}

}  // namespace

[[gnu::target("avx2")]] Decoded decodeBodyAvx2(std::span<const std::uint8_t> in,
                                               std::span<std::uint8_t> out) noexcept {
  LPTCONV_DECODE_BLOCKS(codesAvx2, 32);
}

[[gnu::target("sse2")]] Decoded decodeBodySse2(std::span<const std::uint8_t> in,
                                               std::span<std::uint8_t> out) noexcept {
  LPTCONV_DECODE_BLOCKS(codesSse2, 16);
}

namespace {
constexpr std::uint32_t kOsXsave = 1U << 27;  // cpuid 1, ECX: the system enabled XGETBV
}  // namespace

// Asked of cpuid itself rather than of __builtin_cpu_supports: that needs a run-time symbol
// that not every toolchain links (Apple's does not).
CpuFeatures cpuFeatures() noexcept {
  // Every field starts at zero, so a leaf that cannot be read counts as a feature the CPU lacks.
  CpuFeatures cpu;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
    return cpu;  // a CPU without cpuid
  }
  cpu.maxLeaf = a;
  if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
    cpu.leaf1Ecx = c;
    cpu.leaf1Edx = d;
  }
  // Leaf 7 has subleaves chosen by ECX, hence the _count form with subleaf 0.
  if (cpu.maxLeaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    cpu.leaf7Ebx = b;
  }
  // XGETBV raises an invalid-opcode fault unless OSXSAVE is set, so this test must come first.
  if ((cpu.leaf1Ecx & kOsXsave) != 0) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // XGETBV of XCR0, spelled as bytes: assemblers too old for its name still take them.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    cpu.xcr0 = (std::uint64_t{high} << 32) | low;
  }
  return cpu;
}

bool allowsAvx2(const CpuFeatures& cpu) noexcept {
  // Both bits must be set: an xcr0 of 0x3 masks to 0x2 and is refused, 0x7 masks to 0x6 and
  // passes.
  constexpr std::uint64_t kXmmAndYmm = 0x6;
  constexpr std::uint32_t kAvx2 = 1U << 5;
  return (cpu.leaf1Ecx & kOsXsave) != 0 && (cpu.xcr0 & kXmmAndYmm) == kXmmAndYmm &&
         cpu.maxLeaf >= 7 && (cpu.leaf7Ebx & kAvx2) != 0;
}

bool allowsSse2(const CpuFeatures& cpu) noexcept {
  constexpr std::uint32_t kSse2 = 1U << 26;
  return (cpu.leaf1Edx & kSse2) != 0;
}

// Runs cpuid again on each call, as nothing is cached.
bool cpuHasAvx2() noexcept {
  return allowsAvx2(cpuFeatures());
}

bool cpuHasSse2() noexcept {
  return allowsSse2(cpuFeatures());
}

#endif  // LPTCONV_X86_PATHS
