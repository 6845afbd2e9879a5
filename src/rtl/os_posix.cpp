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

/// The descriptor `open` gives, or -1 with errno set.
int openFd(const FileName& name, int flags, mode_t mode = 0) {
  // O_NONBLOCK: a FIFO put in a file's place must not stall the run; files ignore it.
  // O_NOCTTY: nor may a terminal swapped in become the run's own.
  return sys::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
}

/// Closes `fd` on the way out of a call that has failed already: its own failure would say
/// nothing more.
int closedAfter(int fd, int code) {
  (void)sys::close(fd);
  return code;
}

/// A new file only: O_EXCL never opens what is there, and O_NOFOLLOW never follows a link
/// planted at the name, so the text goes nowhere else.
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

/// What may become of an existing output.
enum class Existing {
  kEmpty,    // a plain file of the runner's with no other name: emptied in place
  kReplace,  // another name of some file, another user's, or no plain file: a new one instead
  kRefuse,   // the input's own file under its only name: removing it would lose the input
};

Existing existing(const struct stat& output, const struct stat& source) {
  const bool isInput = output.st_dev == source.st_dev && output.st_ino == source.st_ino;
  if (isInput) {
    return output.st_nlink > 1 ? Existing::kReplace : Existing::kRefuse;
  }
  return S_ISREG(output.st_mode) && output.st_nlink == 1 && output.st_uid == sys::geteuid()
             ? Existing::kEmpty
             : Existing::kReplace;
}

}  // namespace

int startup() {
  // Neither can fail for a valid signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard descriptor would be the next file the run opens. Filled in order, each
  // closed one is the lowest free descriptor, which the open of /dev/null takes. (Only then is
  // /dev/null needed: a root folder without /dev runs the tool as well.)
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    struct stat status {};
    if (sys::fstat(standard, &status) == 0) {
      continue;
    }
    if (errno != EBADF || sys::open("/dev/null", O_RDONLY | O_NOCTTY, 0) < 0) {
      return codeOf(errno);
    }
  }
  return 0;
}

int openRead(const FileName& name, Handle& handle) {
  const int opened = openFd(name, O_RDONLY);
  if (opened < 0) {
    return codeOf(errno);
  }
  struct stat status {};
  if (sys::fstat(opened, &status) != 0) {
    return closedAfter(opened, codeOf(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return closedAfter(opened, code::kFileNotFound);
  }
  handle = opened;
  return 0;
}

int createWrite(const FileName& name, Handle input, Handle& handle) {
  struct stat source {};
  if (sys::fstat(fd(input), &source) != 0) {
    return codeOf(errno);
  }
  // The input's read and write bits, and the owner's write bit: a second run must be able to
  // replace what the first one made.
  const mode_t mode = (source.st_mode & 0666) | S_IWUSR;
  int opened = openFd(name, kNewFile, mode);
  if (opened >= 0 || errno != EEXIST) {
    handle = opened;
    return opened >= 0 ? 0 : codeOf(errno);
  }
  opened = openFd(name, O_WRONLY | O_NOFOLLOW);
  if (opened < 0) {
    return codeOf(errno);
  }
  struct stat output {};
  if (sys::fstat(opened, &output) != 0) {
    return closedAfter(opened, codeOf(errno));
  }
  switch (existing(output, source)) {
    case Existing::kEmpty:
      // Emptied in place, it keeps its own permissions.
      if (sys::ftruncate(opened, 0) != 0) {
        return closedAfter(opened, codeOf(errno));
      }
      handle = opened;
      return 0;
    case Existing::kRefuse:
      return closedAfter(opened, code::kAccessDenied);
    case Existing::kReplace:
      break;
  }
  // Its content stays where it is, under its other names or its owner's; this name gets a
  // file of the runner's. A folder that forbids removing the name (sticky, or not writable)
  // stops here.
  if (sys::close(opened) != 0 || sys::unlink(name.c_str()) != 0) {
    return codeOf(errno);
  }
  opened = openFd(name, kNewFile, mode);
  if (opened < 0) {
    return codeOf(errno);
  }
  handle = opened;
  return 0;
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
  return sys::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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
  (void)sys::closedir(directory);  // the listing is whole: nothing is left to lose
}

int toConsole(FileNameView name, std::string& bytes) {
  bytes = name;  // a terminal shows the directory's own bytes
  return 0;
}

}  // namespace rtl::os
