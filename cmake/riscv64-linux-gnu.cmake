# Cross build for 64-bit RISC-V Linux (Debian riscv64: RV64GC), with Debian's cross compiler;
# the tests run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(LPTCONV_TRIPLE riscv64-linux-gnu)
set(LPTCONV_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
