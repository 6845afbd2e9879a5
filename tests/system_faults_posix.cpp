// The test build's POSIX system calls: counted, recorded, and failed or shortened on demand.
#include <cerrno>
#include <cstdio>
#include <string>

#include "open_names.h"
#include "os_faults.h"
#include "system_faults.h"

namespace {

using faults::Verdict;

/// What the layer has open, for the record.
faults::OpenNames<int>& openFiles() {
  static auto* const files =
      new faults::OpenNames<int>(STDOUT_FILENO, STDERR_FILENO);  // outlives exit
  return *files;
}

std::string nameOf(int fd) {
  return openFiles().of(fd);
}

/// Counts and records a call; true, with errno set, when it is to fail.
bool fails(const std::string& what, Verdict* verdict = nullptr) {
  const Verdict said = faults::systemCall();
  faults::recordSystemCall(what);
  if (verdict != nullptr) {
    *verdict = said;
  }
  if (said == Verdict::kFail) {
    errno = faults::plan().code;
    return true;
  }
  return false;
}

/// True, with errno set, when the plan has the file system fix every file's mode and owner.
bool fixedModes() {
  if (faults::plan().fixedMode != 0) {
    errno = EPERM;
    return true;
  }
  return false;
}

/// True, with errno set, when the plan has the file system without ACLs.
bool noAcls() {
  if (faults::plan().noAcls) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

}  // namespace

namespace rtl::sys {

int open(const char* path, int flags, mode_t mode) {
  // A creation says the permission bits it asks for: "sys open NAME new 0600".
  char creating[16] = "";
  if ((flags & O_CREAT) != 0) {
    (void)std::snprintf(creating, sizeof creating, " new %04o", static_cast<unsigned>(mode));
  }
  if (fails(std::string("open ") + path + creating)) {
    return -1;
  }
  const int fd = ::open(path, flags, mode);
  if (fd >= 0) {
    openFiles().add(fd, path);
  }
  return fd;
}

ssize_t read(int fd, void* buffer, size_t size) {
  Verdict verdict = Verdict::kPass;
  if (fails("read " + nameOf(fd), &verdict)) {
    return -1;
  }
  if (verdict == Verdict::kTakeNothing) {
    return 0;
  }
  return ::read(fd, buffer, faults::allowed(size, verdict));
}

ssize_t write(int fd, const void* bytes, size_t size) {
  Verdict verdict = Verdict::kPass;
  if (fails("write " + nameOf(fd) + ' ' + std::to_string(size), &verdict)) {
    return -1;
  }
  if (verdict == Verdict::kTakeNothing) {
    return 0;
  }
  return ::write(fd, bytes, faults::allowed(size, verdict));
}

int close(int fd) {
  if (fails("close " + nameOf(fd))) {
    return -1;  // as after EIO, the descriptor is left to the end of the process
  }
  openFiles().forget(fd);
  return ::close(fd);
}

int fstat(int fd, struct ::stat* status) {
  if (fails("fstat " + nameOf(fd))) {
    return -1;
  }
  const int result = ::fstat(fd, status);
  if (result == 0 && faults::plan().fixedMode != 0) {
    status->st_mode = (status->st_mode & S_IFMT) | faults::plan().fixedMode;
    status->st_uid = ::geteuid() + 1;
  }
  return result;
}

int ftruncate(int fd, off_t size) {
  if (fails("ftruncate " + nameOf(fd))) {
    return -1;
  }
  return ::ftruncate(fd, size);
}

int fchmod(int fd, mode_t mode) {
  if (fails("fchmod " + nameOf(fd)) || fixedModes()) {
    return -1;
  }
  return ::fchmod(fd, mode);
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  if (fails("fgetxattr " + nameOf(fd)) || noAcls()) {
    return -1;
  }
  return ::fgetxattr(fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (fails("fsetxattr " + nameOf(fd)) || noAcls() || fixedModes()) {
    return -1;
  }
  return ::fsetxattr(fd, name, value, size, flags);
}

int faccessat(int folder, const char* path, int mode, int flags) {
  if (fails(std::string("faccessat ") + path)) {
    return -1;
  }
  return ::faccessat(folder, path, mode, flags);
}

int stat(const char* path, struct ::stat* status) {
  if (fails(std::string("stat ") + path)) {
    return -1;
  }
  const int result = ::stat(path, status);
  if (result == 0 && faults::plan().statSaysFile) {
    status->st_mode = (status->st_mode & ~S_IFMT) | S_IFREG;
  }
  return result;
}

int unlink(const char* path) {
  if (fails(std::string("unlink ") + path)) {
    return -1;
  }
  return ::unlink(path);
}

int lstat(const char* path, struct ::stat* status) {
  if (fails(std::string("lstat ") + path)) {
    return -1;
  }
  const int result = ::lstat(path, status);
  if (result == 0 && faults::plan().lstatSaysOther) {
    // Every bit flipped: one bit could name a neighbour, such as the input made just before.
    status->st_ino = ~status->st_ino;
  }
  return result;
}

int isatty(int fd) {
  if (fails("isatty " + nameOf(fd))) {
    return 0;
  }
  return ::isatty(fd);
}

DIR* opendir(const char* path) {
  if (fails(std::string("opendir ") + path)) {
    return nullptr;
  }
  return ::opendir(path);
}

int closedir(DIR* directory) {
  if (fails("closedir")) {
    // The stream is freed whatever closedir says, as the C library's own does.
    const int error = errno;
    (void)::closedir(directory);
    errno = error;
    return -1;
  }
  return ::closedir(directory);
}

dirent* readdir(DIR* directory) {
  // Recorded with the entry it gives, so that a test knows which one a failure cuts off.
  const Verdict verdict = faults::systemCall();
  if (verdict == Verdict::kFail) {
    faults::recordSystemCall("readdir");
    errno = faults::plan().code;
    return nullptr;
  }
  dirent* const entry = ::readdir(directory);
  faults::recordSystemCall(entry == nullptr ? std::string("readdir")
                                            : std::string("readdir ") + entry->d_name);
  if (entry != nullptr && faults::plan().unknownTypes) {
    entry->d_type = DT_UNKNOWN;
  }
  return entry;
}

}  // namespace rtl::sys
