# Shared by the toolchain files that compile with Zig: its C and C++ compilers for the target
# `lptconv_zig_triple`, and its own archiver, whatever this machine has. LPTCONV_ZIG names the
# zig program (by default the one on PATH); packaging/fetch-zig fetches it.
find_program(LPTCONV_ZIG zig REQUIRED)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LPTCONV_ZIG)  # the compiler checks need it too
set(CMAKE_C_COMPILER ${LPTCONV_ZIG} cc -target ${lptconv_zig_triple})
set(CMAKE_CXX_COMPILER ${LPTCONV_ZIG} c++ -target ${lptconv_zig_triple})

# CMake takes one program for each.
foreach(tool ar ranlib)
  set(wrapper ${CMAKE_BINARY_DIR}/zig-${tool})
  file(WRITE ${wrapper} "#!/bin/sh\nexec '${LPTCONV_ZIG}' ${tool} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_AR ${CMAKE_BINARY_DIR}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${CMAKE_BINARY_DIR}/zig-ranlib CACHE FILEPATH "" FORCE)
