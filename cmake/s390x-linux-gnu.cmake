# Cross build for IBM Z Linux, a big-endian CPU, with Debian's cross
# compiler; the tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LPTCONV_TRIPLE s390x-linux-gnu)
set(LPTCONV_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
