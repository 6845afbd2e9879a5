# Cross build for 32-bit ARM Linux with hardware floating point (Raspberry Pi OS), with Debian's cross
# compiler; the tests run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(LPTCONV_TRIPLE arm-linux-gnueabihf)
set(LPTCONV_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
