# Cross build for 32-bit ARM Linux with software floating point (Debian armel: ARMv5TE and
# later), with Debian's cross compiler; the tests run under qemu-arm. Linked static, the same
# program runs on hard-float systems too: on every Raspberry Pi, the ARMv6 ones included.
set(CMAKE_SYSTEM_PROCESSOR armv5te)
set(LPTCONV_TRIPLE arm-linux-gnueabi)
set(LPTCONV_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
