# Shared by the macOS toolchain files: Zig's C++ compiler, which bundles Apple's headers and
# libSystem stubs, for LPTCONV_ZIG_TARGET, macOS 11 and later. LPTCONV_ZIG names the zig
# program (by default the one on PATH); packaging/fetch-zig fetches it. Nothing here can run
# what it builds.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(CMAKE_SIZEOF_VOID_P 8)  # Zig takes no -Wl,-v, with which CMake would find it out

find_program(LPTCONV_ZIG zig REQUIRED)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LPTCONV_ZIG)  # the compiler checks need it too
set(lptconv_zig_target -target ${LPTCONV_ZIG_TARGET}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET})
set(CMAKE_C_COMPILER ${LPTCONV_ZIG} cc ${lptconv_zig_target})
set(CMAKE_CXX_COMPILER ${LPTCONV_ZIG} c++ ${lptconv_zig_target})

# Zig's own archiver, whatever this machine has: CMake takes one program for each.
foreach(tool ar ranlib)
  set(wrapper ${CMAKE_BINARY_DIR}/zig-${tool})
  file(WRITE ${wrapper} "#!/bin/sh\nexec '${LPTCONV_ZIG}' ${tool} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_AR ${CMAKE_BINARY_DIR}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${CMAKE_BINARY_DIR}/zig-ranlib CACHE FILEPATH "" FORCE)
