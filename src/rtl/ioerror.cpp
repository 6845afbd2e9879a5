/*
 * Gives I/O error codes their messages and records in each EInOutError the call sites alive at its
 * construction. CallSite objects form a linked list headed by innermostCallSite, so they must be
 * destroyed in reverse order of creation.
 */
#include "rtl/ioerror.h"

#include <utility>

namespace rtl {
namespace {

const CallSite* innermostCallSite = nullptr;  // the run is one thread

}  // namespace

std::string ioErrorMessage(int code) {
  switch (code) {
    case code::kFileNotFound:
      return "File not found";
    case code::kInvalidFilename:
      return "Invalid filename";
    case code::kTooManyOpenFiles:
      return "Too many open files";
    case code::kAccessDenied:
      return "Access denied";
    case code::kReadPastEnd:
      return "Read past end of file";
    case code::kDiskFull:
      return "Disk Full";
    default: {
      std::string number = std::to_string(code);
      if (number.size() < 3) {
        // Code 13, for example, is shown as "013".
        number.insert(0, 3 - number.size(), '0');
      }
      return "Unknown Run-Time error : " + number;
    }
  }
}

EInOutError::EInOutError(int code, std::string doing, FileName object, Place where)
    : std::runtime_error(ioErrorMessage(code)),
      code_(code),
      doing_(std::move(doing)),
      object_(std::move(object)),
      where_(where) {
  for (const CallSite* site = innermostCallSite; site != nullptr; site = site->outer_) {
    // A copy, since the CallSite may be gone once the stack unwinds to the handler.
    callers_.push_back(site->where_);
  }
}

CallSite::CallSite(Place where) noexcept : where_(where), outer_(innermostCallSite) {
  innermostCallSite = this;
}

CallSite::~CallSite() {
  innermostCallSite = outer_;
}

}  // namespace rtl
