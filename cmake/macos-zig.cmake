# Shared by the macOS toolchain files: Zig's C++ compiler, which bundles Apple's headers and
# libSystem stubs, for LPTCONV_ZIG_TARGET, macOS 11 and later. Nothing here can run what it
# builds.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_SIZEOF_VOID_P 8)  # Zig takes no -Wl,-v, with which CMake would find it out

set(lptconv_zig_triple ${LPTCONV_ZIG_TARGET}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET})
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
