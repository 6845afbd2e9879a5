// The system interface on Linux and other POSIX systems: names are bytes, errors are errno.
#include <cerrno>
#include <csignal>

#include "rtl/ioerror.h"
#include "rtl/os.h"
#include "rtl/posix_calls.h"

// Inputs past 2 GiB, and folders whose inode numbers or offsets need 64 bits: a 32-bit build
// must have 64-bit file offsets (the build sets _FILE_OFFSET_BITS=64), or the system's answers
// would not fit and a file would be skipped as missing.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace rtl::os {
namespace {

/// Numbers errno values outside the table above every code of the table.
constexpr int kUnknownErrnoBase = 1000;

}  // namespace

int codeOf(unsigned long systemError) {
  switch (systemError) {
    case ENOENT:
      return code::kFileNotFound;
    case ENAMETOOLONG:
    case ENOTDIR:
      return code::kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return code::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case ELOOP:   // a link where the output goes: it is never written through
    case EMLINK:  // the same, as FreeBSD says it
      return code::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return code::kDiskFull;
    default:
      return kUnknownErrnoBase + static_cast<int>(systemError);
  }
}

namespace {

int fd(Handle handle) {
  return static_cast<int>(handle);
}

int openWith(const FileName& name, int flags, mode_t mode, Handle& handle) {
  // O_NONBLOCK: a FIFO put in a file's place must not stall the run; files ignore it.
  const int opened = sys::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (opened < 0) {
    return codeOf(errno);
  }
  handle = opened;
  return 0;
}

}  // namespace

void startup() {
  // Neither can fail for a valid signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

int openRead(const FileName& name, Handle& handle) {
  return openWith(name, O_RDONLY, 0, handle);
}

int createWrite(const FileName& name, Handle accessOf, Handle& handle) {
  mode_t mode = 0666;
  if (accessOf != kNoHandle) {
    struct stat status {};
    if (sys::fstat(fd(accessOf), &status) != 0) {
      return codeOf(errno);
    }
    // The owner's write bit: a second run must be able to replace what the first one made.
    mode = (status.st_mode & 0666) | S_IWUSR;
  }
  // O_NOFOLLOW: a link planted at the output name must not carry the text anywhere else.
  return openWith(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode, handle);
}

int read(Handle handle, std::span<std::uint8_t> into, std::size_t& got) {
  while (true) {
    const ssize_t count = sys::read(fd(handle), into.data(), into.size());
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return 0;
    }
    if (errno != EINTR) {
      return codeOf(errno);
    }
  }
}

int write(Handle handle, std::span<const std::uint8_t> bytes, std::size_t& written) {
  while (true) {
    const ssize_t count = sys::write(fd(handle), bytes.data(), bytes.size());
    if (count >= 0) {
      written = static_cast<std::size_t>(count);
      return 0;
    }
    if (errno != EINTR) {
      return codeOf(errno);
    }
  }
}

int close(Handle handle) {
  return sys::close(fd(handle)) == 0 ? 0 : codeOf(errno);
}

Handle standardOutput() {
  return STDOUT_FILENO;
}
Handle standardError() {
  return STDERR_FILENO;
}

bool isTerminal(Handle handle) {
  return sys::isatty(fd(handle)) == 1;
}

bool isExistingFile(const FileName& name) {
  struct stat status {};
  return sys::stat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

void listCurrentDirectory(const std::function<bool(FileNameView)>& wanted,
                          std::vector<FileName>& into) {
  DIR* directory = sys::opendir(".");
  if (directory == nullptr) {
    return;
  }
  while (const dirent* entry = sys::readdir(directory)) {
    const FileNameView name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) {
      continue;
    }
    bool listed = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Follow a link: a file behind it is listed, and so is a link to nothing. A FIFO,
      // socket or device is not: opening one could block the run or never end.
      struct stat status {};
      if (sys::stat(entry->d_name, &status) == 0) {
        listed = S_ISREG(status.st_mode);
      } else {
        listed = sys::lstat(entry->d_name, &status) == 0 && S_ISLNK(status.st_mode);
      }
    }
    if (listed) {
      into.emplace_back(name);
    }
  }
  ::closedir(directory);
}

int toConsole(FileNameView name, std::string& bytes) {
  bytes = name;  // a terminal shows the directory's own bytes
  return 0;
}

}  // namespace rtl::os
