# Cross build for macOS on Intel CPUs with Zig (see macos-zig.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LPTCONV_ZIG_TARGET x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
