// The system interface on Linux and other POSIX systems: names are bytes, errors are errno.
#include <cerrno>
#include <csignal>

#include "rtl/ioerror.h"
#include "rtl/os.h"
#include "rtl/permissions.h"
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

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// Closes `fd`, a file just made under `name`, and removes that name, on the way out of a
/// creation that failed after it: a failed creation leaves no output. Only while the name is
/// still the file made: another may have taken it since.
int removedAfter(const FileName& name, int fd, int code) {
  struct stat made {};
  struct stat there {};
  if (sys::fstat(fd, &made) == 0 && sys::lstat(name.c_str(), &there) == 0 &&
      sameFile(made, there)) {
    (void)sys::unlink(name.c_str());
  }
  (void)sys::close(fd);
  return code;
}

/// A new file only: O_EXCL never opens what is there, and O_NOFOLLOW never follows a link
/// planted at the name, so the text goes nowhere else.
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

/// The umask, read at start-up: the run never changes it.
mode_t umaskBits = 0;

/// True when what is at the output name may be replaced: not a link or a directory, and not
/// the input's own file under its only name, which removing would lose.
bool replaceable(const struct stat& output, const struct stat& source) {
  if (S_ISLNK(output.st_mode) || S_ISDIR(output.st_mode)) {
    return false;
  }
  return !sameFile(output, source) || output.st_nlink > 1;
}

/// What an input allows beside its permission bits: its access ACL (Linux), or nothing.
using Acl = permissions::AclBytes;

#ifdef __linux__
constexpr const char* kAclName = "system.posix_acl_access";

/// True for the answers that say a file has no ACL, or its file system none at all.
bool noAcl(int error) {
  return error == ENODATA || error == EOPNOTSUPP;
}

int aclOf(int fd, Acl& acl) {
  // Asked for its size first; an ACL that grows in between is asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t size = sys::fgetxattr(fd, kAclName, nullptr, 0);
    if (size > 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = sys::fgetxattr(fd, kAclName, acl.data(), acl.size());
    }
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      return 0;
    }
    if (noAcl(errno)) {
      acl.clear();
      return 0;
    }
    if (errno != ERANGE) {
      return codeOf(errno);
    }
  }
  return codeOf(ERANGE);
}

/// Sets the access ACL of `opened` to `acl`, which sets its permission bits as well and takes
/// away any ACL it took from its folder's default: one call. 0, or the errno of its failure.
int setAcl(int opened, const Acl& acl) {
  return sys::fsetxattr(opened, kAclName, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
}
#else
// The ACLs of other systems are not read: their outputs follow the permission bits alone.
int aclOf(int /*fd*/, Acl& acl) {
  acl.clear();
  return 0;
}
int setAcl(int /*opened*/, const Acl& /*acl*/) {
  return EOPNOTSUPP;
}
#endif

/// True when `error`, from the fchmod of a new file, says that its file system sets every
/// file's mode itself: it cannot (FUSE's FAT), or will not (the kernel's vfat; FAT through
/// FUSE, whose files are root's, to a user).
bool fixesModes(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

/// Opens `opened` to those its input `source` lets in, now that its group is known: made with
/// its owner's bits alone, it is widened only here.
int widen(int opened, const struct stat& source, bool throughLink, const Acl& inputAcl) {
  struct stat made {};
  if (sys::fstat(opened, &made) != 0) {
    return codeOf(errno);
  }
  permissions::Standing standing{made.st_uid == source.st_uid, made.st_gid == source.st_gid,
                                 throughLink};
  const auto accessFor = [&](unsigned umask) {
    return permissions::outputAccess(inputAcl, source.st_mode, source.st_uid, standing, umask);
  };
  permissions::Access access = accessFor(umaskBits);
  int error = setAcl(opened, access.acl);
  if (error == EINVAL && !inputAcl.empty() && !standing.ownerAlone) {
    // An id of the input's ACL that does not map here, as in a user namespace: leaving out its
    // entry could let in a user that it denies, so the output is its owner's alone.
    standing.ownerAlone = true;
    access = accessFor(umaskBits);
    error = setAcl(opened, access.acl);
  }
  if (error == 0) {
    return 0;
  }
  // A file system without ACLs, or one that gives its files an owner of its own (FAT through
  // FUSE, NFS that squashes root), who alone may set one: the permission bits alone.
  if (error != EOPNOTSUPP && !(error == EPERM && made.st_uid != sys::geteuid())) {
    return codeOf(error);
  }
  if ((made.st_mode & 07777) == access.mode || sys::fchmod(opened, access.mode) == 0) {
    return 0;
  }
  if (error = errno; !fixesModes(error)) {
    return codeOf(error);
  }
  // FAT and its kin give every file one mode and keep it. The output may keep it where it lets
  // no one in whom the input's own mode, on the same file system, keeps out.
  return permissions::keepsOut(made.st_mode, accessFor(0).mode) ? 0 : code::kAccessDenied;
}

/// Makes the new output `name` of `source`; `taken` when something is there already.
int createNew(const FileName& name, const struct stat& source, bool throughLink, const Acl& acl,
              int& opened, bool& taken) {
  opened = openFd(name, kNewFile, permissions::ownerOnlyMode(umaskBits));
  if (opened < 0) {
    taken = errno == EEXIST;
    return codeOf(errno);
  }
  if (const int code = widen(opened, source, throughLink, acl)) {
    return removedAfter(name, opened, code);
  }
  return 0;
}

/// Makes `opened` the output `name` of the input `source`, as createWrite says; it is
/// meaningful only when the result is 0.
int createOutput(const FileName& name, const struct stat& source, bool throughLink, const Acl& acl,
                 int& opened) {
  bool taken = false;
  const int code = createNew(name, source, throughLink, acl, opened, taken);
  if (!taken) {
    return code;
  }
  // Something is there: a look that opens nothing says what. It is never opened: its content
  // stays where it is, under its other names or its owner's, and nothing that holds it open
  // sees the new text.
  struct stat there {};
  if (sys::lstat(name.c_str(), &there) != 0) {
    return codeOf(errno);
  }
  if (!replaceable(there, source)) {
    return code::kAccessDenied;
  }
  // What the runner may not write stops here, and so does a folder that forbids removing the
  // name (sticky, or not writable). The effective ids decide, as they do for an open.
  if (sys::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
    return codeOf(errno);
  }
  // A name that is gone already needs no removing; one that is still there fails the creation.
  if (sys::unlink(name.c_str()) != 0 && errno != ENOENT) {
    return codeOf(errno);
  }
  return createNew(name, source, throughLink, acl, opened, taken);
}

}  // namespace

int startup() {
  // Neither can fail for a valid signal.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // Read by setting it: neither call can fail.
  umaskBits = sys::umask(0);
  (void)sys::umask(umaskBits);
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

int createWrite(const FileName& name, const InputFile& input, Handle& handle) {
  struct stat source {};
  if (sys::fstat(fd(input.handle), &source) != 0) {
    return codeOf(errno);
  }
  Acl acl;
  if (!input.throughLink) {
    if (const int code = aclOf(fd(input.handle), acl)) {
      return code;
    }
  }
  int opened = -1;
  const int code = createOutput(name, source, input.throughLink, acl, opened);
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
