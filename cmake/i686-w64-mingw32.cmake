# Cross build for 32-bit Windows with Debian's MinGW-w64; the tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LPTCONV_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)

# Any x86 CPU: the vector path is chosen at run time.
set(CMAKE_CXX_FLAGS_INIT "-march=i686")
