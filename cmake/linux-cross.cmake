# Shared by the Linux toolchain files: Debian's cross compiler for LPTCONV_TRIPLE, and, when
# LPTCONV_QEMU names one, the qemu-user emulator that runs the tests on this machine.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LPTCONV_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LPTCONV_TRIPLE}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

if(LPTCONV_QEMU)
  find_program(LPTCONV_QEMU_PROGRAM ${LPTCONV_QEMU})
  if(LPTCONV_QEMU_PROGRAM)
    # -L: the target's C library and loader, from Debian's cross packages.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LPTCONV_QEMU_PROGRAM} -L /usr/${LPTCONV_TRIPLE})
  endif()
endif()
