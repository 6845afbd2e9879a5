/*
 * Gathers output bytes in a buffer and hands them to the system in blocks, or line by line on the
 * console. A file is named, created, written and closed, in that order; creating links it into a
 * static list, and closing or releasing takes it off. After a failure that list is walked to write
 * out what the buffers still hold.
 */
#include "rtl/textfile.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "rtl/ioerror.h"
#include "rtl/terminal.h"

namespace rtl {
namespace {
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::size_t kConsoleCapacity = 4096;
}  // namespace

TextFile* TextFile::firstOpen_ = nullptr;

TextFile::~TextFile() {
  release();
}

void TextFile::release() noexcept {
  if (handle_ == os::kNoHandle) {
    return;
  }
  // The run has already failed: nothing is left to report.
  if (!isConsole_) {
    (void)os::close(handle_);
  }
  handle_ = os::kNoHandle;
  used_ = 0;
  unlinkOpen();
}

// Follows the address of each link, so the head and a later entry come off the same way; a file
// that is not listed changes nothing.
void TextFile::unlinkOpen() noexcept {
  for (TextFile** link = &firstOpen_; *link != nullptr; link = &(*link)->nextOpen_) {
    if (*link == this) {
      *link = nextOpen_;
      nextOpen_ = nullptr;
      return;
    }
  }
}

void writeOutOpenFiles() noexcept {
  for (TextFile* file = TextFile::firstOpen_; file != nullptr; file = file->nextOpen_) {
    (void)os::writeAll(file->handle_, {file->buffer_.get(), file->used_});
    file->used_ = 0;
  }
}

void TextFile::assign(FileNameView name) {
  name_ = name;
}

void TextFile::open(os::Handle handle) {
  handle_ = handle;
  if (!buffer_) {
    buffer_.reset(new std::uint8_t[capacity_]);  // left uninitialized: it is written before read
  }
  used_ = 0;
}

void TextFile::rewrite(const os::InputFile& input, Place where) {
  release();
  os::Handle handle = os::kNoHandle;
  if (const int code = os::createWrite(name_, input, handle)) {
    fail(code, "creating", where);
  }
  open(handle);
  nextOpen_ = firstOpen_;
  firstOpen_ = this;
}

void TextFile::write(std::string_view text, Place where) {
  while (!text.empty()) {
    if (used_ == capacity_) {
      makeRoom(where);
    }
    const std::size_t run = std::min(text.size(), capacity_ - used_);
    std::memcpy(buffer_.get() + used_, text.data(), run);
    used_ += run;
    text.remove_prefix(run);
  }
}

// The whole name is converted before its first byte is buffered, so a failed conversion leaves no
// part of it in the output.
void TextFile::writeName(FileNameView name, Place where) {
  std::string bytes;
  const int code =
      isTerminal_ ? os::toConsole(shownOnTerminal(name), bytes) : os::toConsole(name, bytes);
  if (code != 0) {
    fail(code, "writing", where);
  }
  write(bytes, where);
}

// A count of zero or less writes nothing, which covers indent count bytes below the bias.
void TextFile::writeBlanks(int count, Place where) {
  while (count > 0) {
    if (used_ == capacity_) {
      makeRoom(where);
    }
    const std::size_t run = std::min(static_cast<std::size_t>(count), capacity_ - used_);
    std::memset(buffer_.get() + used_, ' ', run);
    used_ += run;
    count -= static_cast<int>(run);
  }
}

void TextFile::writeLineBreak(Place where) {
  write(kCr, where);
  write(kLf, where);
  if (isConsole_) {
    flush(where);
  }
}

void TextFile::close(Place where) {
  flush(where);
  const os::Handle handle = handle_;
  // Cleared before the system call: if closing fails, a later release() finds no handle and does
  // not close it twice.
  handle_ = os::kNoHandle;
  unlinkOpen();
  if (const int code = os::close(handle)) {
    fail(code, "closing", where);
  }
}

void TextFile::flush(const Place& where) {
  const std::size_t used = used_;
  // Reset before the write, so that after a failure writeOutOpenFiles() does not send the same
  // bytes again.
  used_ = 0;
  if (const int code = os::writeAll(handle_, {buffer_.get(), used})) {
    fail(code, "writing", where);
  }
}

void TextFile::makeRoom(const Place& where) {
  constexpr std::size_t kPage = 4096;
  // With 262000 bytes held, 63 pages (258048 bytes) go out and 3952 bytes move to the front. Below
  // one page everything is flushed, or no room would be gained.
  const std::size_t whole = used_ / kPage * kPage;
  if (whole == 0) {
    flush(where);
    return;
  }
  const std::size_t rest = used_ - whole;
  used_ = 0;
  if (const int code = os::writeAll(handle_, {buffer_.get(), whole})) {
    fail(code, "writing", where);
  }
  std::memmove(buffer_.get(), buffer_.get() + whole, rest);
  used_ = rest;
}

void TextFile::fail(int code, const char* doing, const Place& where) const {
  throw EInOutError(code, doing, isConsole_ ? nameFromAscii("standard output") : name_, where);
}

TextFile& output() {
  static TextFile console(kConsoleCapacity);
  // The console never joins the list of open files, so the failure path passes it by.
  if (console.handle_ == os::kNoHandle) {
    console.isConsole_ = true;
    console.open(os::standardOutput());
    console.isTerminal_ = os::isTerminal(console.handle_);
  }
  return console;
}

}  // namespace rtl
