# Build for 32-bit x86 Linux with Debian's cross compiler. An x86-64 machine runs the result
# as it is (Debian: libc6:i386 and libstdc++6:i386), so the tests need no emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LPTCONV_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
