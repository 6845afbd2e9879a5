# Shared by the toolchain files: libraries, headers and packages come from Debian's sysroot
# of LPTCONV_TRIPLE only; programs from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LPTCONV_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
