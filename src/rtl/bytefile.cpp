/*
 * Serves a file's bytes from one heap block, refilled when next_ meets end_. A name must be
 * assigned and reset called before reading. Failures leave through fail as EInOutError, except in
 * release, which ignores them.
 */
#include "rtl/bytefile.h"

#include <string>

#include "rtl/ioerror.h"

namespace rtl {

ByteFile::~ByteFile() {
  release();
}

void ByteFile::release() noexcept {
  // Only a conversion that an I/O error ended leaves a file open: nothing is left to report.
  if (file_.handle != os::kNoHandle) {
    (void)os::close(file_.handle);
    file_ = {};
  }
}

void ByteFile::assign(FileNameView name) {
  name_ = name;
}

void ByteFile::reset(Place where) {
  release();
  // Opened into a local, so file_ takes the handle only after the open succeeded.
  os::InputFile opened;
  if (const int code = os::openRead(name_, opened)) {
    fail(code, "opening", where);
  }
  file_ = opened;
  if (!buffer_) {
    buffer_.reset(new std::uint8_t[kBlockSize]);  // left uninitialized: it is read into
  }
  next_ = end_ = buffer_.get();
}

bool ByteFile::refill(const Place& where) {
  std::size_t got = 0;
  if (const int code = os::read(file_.handle, {buffer_.get(), kBlockSize}, got)) {
    fail(code, "reading", where);
  }
  next_ = buffer_.get();
  end_ = next_ + got;
  return got != 0;
}

void ByteFile::close(Place where) {
  const os::Handle handle = file_.handle;
  // Cleared before the system call: if closing fails and throws, the destructor must not close the
  // same handle again.
  file_ = {};
  next_ = end_ = buffer_.get();
  if (const int code = os::close(handle)) {
    fail(code, "closing", where);
  }
}

void ByteFile::failPastEnd(const Place& where) const {
  fail(code::kReadPastEnd, "reading", where);
}

void ByteFile::fail(int code, const char* doing, const Place& where) const {
  throw EInOutError(code, doing, name_, where);
}

}  // namespace rtl
