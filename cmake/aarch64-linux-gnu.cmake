# Cross build for 64-bit ARM Linux (Raspberry Pi OS 64-bit, ARM servers), with Debian's cross
# compiler; the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LPTCONV_TRIPLE aarch64-linux-gnu)
set(LPTCONV_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
