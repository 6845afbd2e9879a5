# The page's decoder: WebAssembly for WASI, compiled by Zig, which brings the WASI C library.
# Only web/ is built for this target.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_SIZEOF_VOID_P 4)

set(lptconv_zig_triple wasm32-wasi)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
