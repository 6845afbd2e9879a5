// Buffered text output with CR LF line breaks: the output files and the console lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "rtl/os.h"
#include "rtl/place.h"

namespace rtl {

class TextFile {
 public:
  /// Measured best with the input's 64 KiB blocks: fewer, larger writes cost the system less.
  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

  explicit TextFile(std::size_t capacity = kBlockSize) : capacity_(capacity) {}
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  /// Binds the file to `name`; opens nothing.
  void assign(FileNameView name);
  /// Creates the bound file empty, or empties it, as the output of `input`: os::createWrite
  /// says what it does with what is there, and who may read it. A file still open from a
  /// conversion that failed is released first.
  void rewrite(const os::InputFile& input, Place where = {});

  void write(std::uint8_t byte, Place where = {}) {
    if (used_ == capacity_) {
      makeRoom(where);
    }
    buffer_[used_++] = byte;
  }
  void write(std::string_view text, Place where = {});
  /// A file name, in the console's output character set; on a terminal, as
  /// shownOnTerminal() shows it. A name the system cannot convert fails as a write.
  void writeName(FileNameView name, Place where = {});
  void writeBlanks(int count, Place where = {});
  /// CR LF; on the console this also hands the line to the system.
  void writeLineBreak(Place where = {});

  /// Room for at least `size` more bytes (at most the capacity), for a writer that fills
  /// the buffer in place and then commits what it wrote.
  std::span<std::uint8_t> room(std::size_t size, Place where = {}) {
    if (capacity_ - used_ < size) {
      makeRoom(where);
    }
    return {buffer_.get() + used_, capacity_ - used_};
  }
  void commit(std::size_t count) { used_ += count; }

  /// Writes out what is left in the buffer and closes the file.
  void close(Place where = {});

  /// Standard output: each line is handed to the system as soon as it is complete.
  friend TextFile& output();
  friend void writeOutOpenFiles() noexcept;

 private:
  void open(os::Handle handle);
  /// A file still open when it is dropped or reopened belongs to a conversion that an I/O
  /// error ended, which writeOutOpenFiles() has written out already: it is closed, and
  /// nothing more is written.
  void release() noexcept;
  /// Takes the file off the list of open output files.
  void unlinkOpen() noexcept;
  /// Writes out what the buffer holds.
  void flush(const Place& where);
  /// Writes out the whole pages the buffer holds and keeps the rest: writes that start and end
  /// on page boundaries are the cheapest for the system.
  void makeRoom(const Place& where);
  [[noreturn]] void fail(int code, const char* doing, const Place& where) const;

  std::size_t capacity_;
  FileName name_;
  bool isConsole_ = false;
  bool isTerminal_ = false;
  os::Handle handle_ = os::kNoHandle;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  /// The output files open now, linked through `nextOpen_`: the console is not one.
  static TextFile* firstOpen_;
  TextFile* nextOpen_ = nullptr;
};

TextFile& output();

/// The failure path's first step: writes out, unchecked, what each open output file still
/// holds in its buffer, so that the output whose conversion failed keeps all that was
/// converted before the failure. The files stay open, for the system to close; the console's
/// unfinished line is dropped, as a line is handed over whole or not at all.
void writeOutOpenFiles() noexcept;

}  // namespace rtl
