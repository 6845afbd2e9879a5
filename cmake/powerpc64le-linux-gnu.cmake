# Cross build for 64-bit little-endian POWER Linux (Debian ppc64el: POWER8 and later), with
# Debian's cross compiler; the tests run under qemu-ppc64le.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(LPTCONV_TRIPLE powerpc64le-linux-gnu)
set(LPTCONV_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
