# Shared by the Windows toolchain files: Debian's MinGW-w64 for LPTCONV_TRIPLE; the tests run
# under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${LPTCONV_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LPTCONV_TRIPLE}-g++-posix)  # GoogleTest needs std::mutex
set(CMAKE_RC_COMPILER ${LPTCONV_TRIPLE}-windres)

include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

# Debian's wine starts 32-bit and 64-bit programs alike (in a 64-bit prefix: see CONTRIBUTING.md).
find_program(LPTCONV_WINE wine)
if(LPTCONV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LPTCONV_WINE})
endif()
