// The POSIX calls that os_posix.cpp makes, all reached through rtl::sys: in the program they
// are the system's own functions; the test build compiles the layer over a set of its own
// that can fail any of them (tests/system_faults.h).
#pragma once

#ifdef LPTCONV_FAULTY_SYSTEM_CALLS
#include "system_faults.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace rtl::sys {
using ::close;
using ::closedir;
using ::faccessat;
using ::fchmod;
#ifdef __linux__
using ::fgetxattr;
using ::fsetxattr;
#endif
using ::fstat;
using ::ftruncate;
using ::getegid;
using ::geteuid;
using ::isatty;
using ::lstat;
using ::open;
using ::opendir;
using ::read;
using ::readdir;
using ::stat;
using ::umask;
using ::unlink;
using ::write;
}  // namespace rtl::sys
#endif
