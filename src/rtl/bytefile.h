// A file of bytes, read through a large buffer: a byte is a pointer step, a block a system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "rtl/os.h"
#include "rtl/place.h"

// The build defines it for the core library and for every target that links it, from one
// value: a default here could differ from the core's.
#ifndef LPTCONV_BLOCK_SIZE
#error "LPTCONV_BLOCK_SIZE comes from the build: link the core library"
#endif

namespace rtl {

class ByteFile {
 public:
  static constexpr std::size_t kBlockSize = LPTCONV_BLOCK_SIZE;

  ByteFile() = default;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ~ByteFile();

  /// Binds the file to `name`; opens nothing.
  void assign(FileNameView name);
  /// Opens the bound file for reading at its first byte, after closing a file still open
  /// from a conversion that failed.
  void reset(Place where = {});

  /// The next byte; past the end of the file an I/O error "Read past end of file".
  std::uint8_t read(Place where = {}) {
    if (next_ == end_ && !refill(where)) {
      failPastEnd(where);
    }
    return *next_++;
  }

  /// True when no byte is left.
  bool eof(Place where = {}) { return next_ == end_ && !refill(where); }

  /// The bytes read ahead and not yet taken; empty until eof() or read() fills the buffer.
  std::span<const std::uint8_t> buffered() const { return {next_, end_}; }
  /// Takes `count` of the buffered bytes as read.
  void skip(std::size_t count) { next_ += count; }

  void close(Place where = {});

  /// The open file, for asking the system about it; its handle is kNoHandle when closed.
  const os::InputFile& file() const { return file_; }

 private:
  void release() noexcept;
  bool refill(const Place& where);
  [[noreturn]] void failPastEnd(const Place& where) const;
  [[noreturn]] void fail(int code, const char* doing, const Place& where) const;

  FileName name_;
  os::InputFile file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
};

}  // namespace rtl
