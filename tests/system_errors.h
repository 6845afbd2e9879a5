// Which I/O error code each system error must give: every error the system layer knows, and
// one it does not. Plain numbers, so that a test on one system can drive a build for another.
#pragma once

#include <vector>

namespace expected {

struct SystemError {
  const char* name;
  unsigned long error;
  int code;
};

/// Linux errno values (the same on every CPU the tool is built for here).
inline const std::vector<SystemError>& posixErrors() {
  static const std::vector<SystemError> errors = {
      {"ENOENT", 2, 2},   {"ENXIO", 6, 2},     {"ENODEV", 19, 2},    {"ENAMETOOLONG", 36, 3},
      {"ENOTDIR", 20, 3}, {"EMFILE", 24, 4},   {"ENFILE", 23, 4},    {"EACCES", 13, 5},
      {"EPERM", 1, 5},    {"EISDIR", 21, 5},   {"EROFS", 30, 5},     {"ETXTBSY", 26, 5},
      {"ELOOP", 40, 5},   {"EMLINK", 31, 5},   {"EEXIST", 17, 5},    {"EAGAIN", 11, 5},
      {"EBUSY", 16, 5},   {"ENOSPC", 28, 101}, {"EDQUOT", 122, 101}, {"EIO", 5, 1005},
  };
  return errors;
}

/// Windows error codes.
inline const std::vector<SystemError>& windowsErrors() {
  static const std::vector<SystemError> errors = {
      {"ERROR_FILE_NOT_FOUND", 2, 2},
      {"ERROR_PATH_NOT_FOUND", 3, 3},
      {"ERROR_INVALID_NAME", 123, 3},
      {"ERROR_FILENAME_EXCED_RANGE", 206, 3},
      {"ERROR_TOO_MANY_OPEN_FILES", 4, 4},
      {"ERROR_ACCESS_DENIED", 5, 5},
      {"ERROR_SHARING_VIOLATION", 32, 5},
      {"ERROR_LOCK_VIOLATION", 33, 5},
      {"ERROR_FILE_EXISTS", 80, 5},
      {"ERROR_ALREADY_EXISTS", 183, 5},
      {"ERROR_CANT_RESOLVE_FILENAME", 1921, 5},
      {"ERROR_USER_MAPPED_FILE", 1224, 5},
      {"ERROR_DELETE_PENDING", 303, 2},
      {"ERROR_HANDLE_DISK_FULL", 39, 101},
      {"ERROR_DISK_FULL", 112, 101},
      {"ERROR_INVALID_PARAMETER", 87, 87},
      {"ERROR_NOT_READY", 21, 21},
  };
  return errors;
}

/// EEXIST: what an exclusive creation finds when a name is taken.
inline constexpr unsigned long kPosixExists = 17;
/// ERROR_FILE_EXISTS: what the creation of a new file finds when a name is taken.
inline constexpr unsigned long kWindowsExists = 80;
/// ENOENT: what a removal says of a name that is gone.
inline constexpr unsigned long kPosixGone = 2;
/// Errors after which a system read or write is made again: EINTR.
inline constexpr unsigned long kPosixRetried = 4;
/// Errors that a Windows read takes as the end of the file: ERROR_HANDLE_EOF, and
/// ERROR_BROKEN_PIPE from a pipe whose writer is gone.
inline const std::vector<unsigned long>& windowsEndsOfFile() {
  static const std::vector<unsigned long> errors = {38, 109};
  return errors;
}

}  // namespace expected
