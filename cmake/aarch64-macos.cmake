# Cross build for macOS on Apple Silicon with Zig (see macos-zig.cmake); its linker signs the
# program ad hoc, without which macOS on Apple Silicon does not start it.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(LPTCONV_ZIG_TARGET aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
