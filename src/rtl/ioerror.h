// The run-time layer's I/O error: its codes, their fixed messages, and the call sites it names.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/filename.h"
#include "rtl/place.h"

namespace rtl {

/// I/O error codes with a fixed message; any other code is an unknown run-time error.
namespace code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kReadPastEnd = 100;
inline constexpr int kDiskFull = 101;
}  // namespace code

/// The fixed message of an I/O error code.
std::string ioErrorMessage(int code);

/// The failure of a checked file or console operation. Nothing in the program catches it:
/// runProgram (errorreport.h) turns it into the report on standard error.
class EInOutError : public std::runtime_error {
 public:
  /// `doing` says what failed ("reading"), `object` what it was done to ("PROG.TEXT",
  /// "standard output"); `where` is the program's call of the failed operation.
  EInOutError(int code, std::string doing, FileName object, Place where);

  int code() const { return code_; }
  const std::string& doing() const { return doing_; }
  const FileName& object() const { return object_; }
  const Place& where() const { return where_; }
  /// The call sites (innermost first) that were open when the operation failed.
  const std::vector<Place>& callers() const { return callers_; }

 private:
  int code_;
  std::string doing_;
  FileName object_;
  Place where_;
  std::vector<Place> callers_;
};

/// Marks a call into the program's own code: an I/O error raised while it lives names this
/// place too, so the report shows both where an operation failed and who called in.
class CallSite {
 public:
  explicit CallSite(Place where = {}) noexcept;
  ~CallSite();
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

 private:
  friend class EInOutError;
  Place where_;
  const CallSite* outer_;
};

}  // namespace rtl
