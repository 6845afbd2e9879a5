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
    case ENXIO:   // a FIFO or socket that took a file's name: the file is gone
    case ENODEV:  // the same for a device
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
    case EEXIST:  // another process took the output's name between its removal and creation
    case EAGAIN:  // another process holds a lease on the file
    case EBUSY:   // a mount point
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

/// Closes and removes `fd`, a file just made under `name`, on the way out of a creation that
/// failed after it: a failed creation leaves no output.
int removedAfter(const FileName& name, int fd, int code) {
  (void)sys::close(fd);
  (void)sys::unlink(name.c_str());
  return code;
}

/// A new file only: O_EXCL never opens what is there, and O_NOFOLLOW never follows a link
/// planted at the name, so the text goes nowhere else.
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

constexpr mode_t kGroupBits = S_IRWXG;

/// What may become of an existing output.
enum class Existing {
  kEmpty,    // a plain file of the runner's with no other name: emptied in place
  kReplace,  // another name of some file, another user's, or no plain file: a new one instead
  kRefuse,   // a link or a directory; or the input's own file under its only name, which
             // removing would lose
};

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

Existing existing(const struct stat& output, const struct stat& source) {
  if (S_ISLNK(output.st_mode) || S_ISDIR(output.st_mode)) {
    return Existing::kRefuse;
  }
  if (sameFile(output, source)) {
    return output.st_nlink > 1 ? Existing::kReplace : Existing::kRefuse;
  }
  return S_ISREG(output.st_mode) && output.st_nlink == 1 && output.st_uid == sys::geteuid()
             ? Existing::kEmpty
             : Existing::kReplace;
}

/// The most an output of `source` may be open to, as its group is `group`: the input's read
/// and write bits, and the owner's write bit, so that a second run can replace what the first
/// one made; only the owner's for an input reached through a link, whose folders may keep out
/// anyone; none of the group's for a group other than the input's, which the input's own
/// group bits say nothing of.
mode_t outputBits(const struct stat& source, bool throughLink, gid_t group) {
  mode_t bits = (source.st_mode & 0666) | S_IWUSR;
  if (throughLink) {
    bits &= S_IRWXU;
  }
  if (group != source.st_gid) {
    bits &= ~kGroupBits;
  }
  return bits;
}

/// The group a new file in the current folder will most likely get: the folder's where it is
/// set-group-ID (always, on the BSDs and macOS), else the runner's. A mount can say otherwise,
/// and so can a folder changed during the run, which the check after the creation catches.
/// The run never changes folder: it is looked at once.
int newFileGroup(gid_t& group) {
  static struct stat folder {};
  static bool known = false;
  if (!known) {
    if (sys::stat(".", &folder) != 0) {
      return codeOf(errno);
    }
    known = true;
  }
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
  group = folder.st_gid;
#else
  group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : sys::getegid();
#endif
  return 0;
}

/// Makes the new output `name`; `taken` when something is there already. No moment passes in
/// which it is open to more than it may be: its group bits are left out at the creation unless
/// its group is likely the input's, and taken away after it where that guess was wrong.
int createNew(const FileName& name, const struct stat& source, bool throughLink, int& opened,
              bool* taken = nullptr) {
  // Only group bits need the guess.
  mode_t bits = outputBits(source, throughLink, source.st_gid);
  if ((bits & kGroupBits) != 0) {
    gid_t group = 0;
    if (const int code = newFileGroup(group)) {
      return code;
    }
    bits = outputBits(source, throughLink, group);
  }
  opened = openFd(name, kNewFile, bits);
  if (opened < 0) {
    if (taken != nullptr) {
      *taken = errno == EEXIST;
    }
    return codeOf(errno);
  }
  if ((bits & kGroupBits) == 0) {
    return 0;
  }
  struct stat made {};
  if (sys::fstat(opened, &made) != 0) {
    return removedAfter(name, opened, codeOf(errno));
  }
  const mode_t allowed = made.st_mode & outputBits(source, throughLink, made.st_gid);
  if ((made.st_mode & 07777) != allowed && sys::fchmod(opened, allowed) != 0) {
    return removedAfter(name, opened, codeOf(errno));
  }
  return 0;
}

/// Empties `opened`, the runner's own output with no other name, and narrows its permission
/// bits to what a new one would be allowed: a kept output must not stay open to readers that
/// the input now keeps out.
int emptyInPlace(int opened, const struct stat& output, const struct stat& source,
                 bool throughLink) {
  const mode_t allowed = output.st_mode & outputBits(source, throughLink, output.st_gid);
  // Narrowed first: where that fails, the file keeps its content.
  if (((output.st_mode & 07777) != allowed && sys::fchmod(opened, allowed) != 0) ||
      sys::ftruncate(opened, 0) != 0) {
    return closedAfter(opened, codeOf(errno));
  }
  return 0;
}

/// Gives `name` a new file in place of what is there, which is never opened: its content stays
/// where it is, under its other names or its owner's. What the runner may not write stops here,
/// and so does a folder that forbids removing the name (sticky, or not writable).
int replace(const FileName& name, const struct stat& source, bool throughLink, int& opened) {
  if (sys::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    return codeOf(errno);
  }
  // A name that is gone already needs no removing.
  if (sys::unlink(name.c_str()) != 0 && errno != ENOENT) {
    return codeOf(errno);
  }
  return createNew(name, source, throughLink, opened);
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

int openRead(const FileName& name, InputFile& input) {
  // Opened without following a link first, to know whether the name is one: only what the
  // handle is open on counts, not what the name says a moment later.
  bool throughLink = false;
  int opened = openFd(name, O_RDONLY | O_NOFOLLOW);
  if (opened < 0 && (errno == ELOOP || errno == EMLINK)) {
    throughLink = true;
    opened = openFd(name, O_RDONLY);
  }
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
  input = {opened, throughLink};
  return 0;
}

namespace {

/// Makes `opened` the output `name` of the input `source`, as createWrite says; it is
/// meaningful only when the result is 0.
int createOutput(const FileName& name, const struct stat& source, bool throughLink, int& opened) {
  bool taken = false;
  const int code = createNew(name, source, throughLink, opened, &taken);
  if (!taken) {
    return code;
  }
  // Something is there: a look that opens nothing says what.
  struct stat there {};
  if (sys::lstat(name.c_str(), &there) != 0) {
    return codeOf(errno);
  }
  switch (existing(there, source)) {
    case Existing::kRefuse:
      return code::kAccessDenied;
    case Existing::kReplace:
      return replace(name, source, throughLink, opened);
    case Existing::kEmpty:
      break;
  }
  opened = openFd(name, O_WRONLY | O_NOFOLLOW);
  if (opened < 0) {
    return codeOf(errno);
  }
  struct stat output {};
  if (sys::fstat(opened, &output) != 0) {
    return closedAfter(opened, codeOf(errno));
  }
  // Another file may have taken the name since the look: what counts is the one open now.
  switch (existing(output, source)) {
    case Existing::kEmpty:
      return emptyInPlace(opened, output, source, throughLink);
    case Existing::kRefuse:
      return closedAfter(opened, code::kAccessDenied);
    case Existing::kReplace:
      break;
  }
  if (sys::close(opened) != 0) {
    return codeOf(errno);
  }
  return replace(name, source, throughLink, opened);
}

}  // namespace

int createWrite(const FileName& name, const InputFile& input, Handle& handle) {
  struct stat source {};
  if (sys::fstat(fd(input.handle), &source) != 0) {
    return codeOf(errno);
  }
  int opened = -1;
  const int code = createOutput(name, source, input.throughLink, opened);
  if (code == 0) {
    handle = opened;
  }
  return code;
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
