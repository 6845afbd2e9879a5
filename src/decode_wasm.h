// The vector path of decodeBody for WebAssembly with SIMD (simd128), in the page's decoder
// built for it. An engine compiles a module whole or not at all, so the path is not chosen at
// run time: the page takes the build with it where the engine has SIMD. Without simd128,
// decode_wasm.cpp compiles to nothing and LPTCONV_SIMD128_PATH is not defined.
#pragma once

#include "decode.h"

#ifdef __wasm_simd128__
#define LPTCONV_SIMD128_PATH 1

Decoded decodeBodySimd128(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;
#endif
