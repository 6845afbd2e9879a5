# Cross build for 64-bit Windows with Debian's MinGW-w64; the tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LPTCONV_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
