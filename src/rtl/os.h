// The few operating-system calls the run-time layer needs, as one small interface.
// os_posix.cpp and os_win32.cpp implement it; nothing else knows which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/filename.h"
#include "rtl/ioerror.h"

namespace rtl {

/// The bytes of `text`, for writing.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace os {

/// An open file of the system; kNoHandle when none.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

/// Every call below that can fail returns 0 on success, else the I/O error code of the
/// failure (see ioerror.h): the system's own error numbers never leave this layer.

/// Once, before anything else: a write to a closed pipe, or one past the file-size limit,
/// must fail, not end the process; and (POSIX) a standard descriptor that is closed gets
/// /dev/null, read-only, so that no file the run opens takes its place and receives what
/// is meant for the console.
int startup();

/// An input open for reading, as the creation of its output must know it.
struct InputFile {
  Handle handle = kNoHandle;
  /// Its name is a symbolic link (POSIX): who may read the file depends on folders the tool
  /// cannot see.
  bool throughLink = false;
};

/// Opens an existing plain file for reading at its first byte; never blocks on a FIFO. What
/// it opens must be a plain file (a disk file on Windows): anything else, a device or a FIFO
/// swapped in after the existence test, is code 2, for the file that passed it is gone.
int openRead(const FileName& name, InputFile& input);
/// Creates the output `name` of the open `input` for writing, a new file or an existing one
/// emptied. It writes to no other file, and opens nothing for writing that is not a plain file.
/// What is at `name` is looked at first, by a look that opens nothing:
/// - a symbolic link (on Windows also a junction), dangling or not, or a directory: code 5, and
///   it stays untouched;
/// - a plain file with one name, not the input, the runner's own (POSIX): emptied in place;
/// - anything else (another name of the input or of some other file, another user's file, a
///   FIFO, socket or device) is never opened: its name is removed and a new file made in its
///   place. Where the runner may not write it, or the folder forbids removing it, code 5 and
///   nothing changes;
/// - the input's own file under its only name (the input a link to its output): code 5, for
///   removing that name would lose the input.
/// What the handle is open on is checked again after the open, for a name swapped in between.
/// Readers (POSIX): the output's permission bits are never wider than the input's read and
/// write bits and the owner's write bit; only the owner's when the input was reached through a
/// link; none for the group when the output's group is not the input's. A new file gets those
/// less the umask, an emptied one is narrowed to them, never widened. On Windows the folder's
/// access rules decide who may read a new file.
int createWrite(const FileName& name, const InputFile& input, Handle& handle);
/// Reads up to `into.size()` bytes; `got` is 0 at the end of the file.
int read(Handle handle, std::span<std::uint8_t> into, std::size_t& got);
/// One write of up to `bytes.size()` bytes, of which it may take fewer: see writeAll.
int write(Handle handle, std::span<const std::uint8_t> bytes, std::size_t& written);
int close(Handle handle);

Handle standardOutput();
Handle standardError();
/// True when `handle` is a terminal (on Windows, a console) that a person reads.
bool isTerminal(Handle handle);

/// True when `name` is, or links to, a plain file: not a directory, and on POSIX no FIFO,
/// socket or device either.
bool isExistingFile(const FileName& name);

/// Calls `wanted` with the name of every entry of the current directory but "." and "..",
/// in the system's order, and appends to `into` each wanted one that is a file, a link to a
/// file or a dangling link. Fails silently: an unreadable directory lists nothing more.
void listCurrentDirectory(const std::function<bool(FileNameView)>& wanted,
                          std::vector<FileName>& into);

/// `name` in the console's output character set, as bytes to write: what that character set
/// lacks becomes "?", never a look-alike (on Windows, "best fit" would turn a note sign into a
/// CR). Fails when the system cannot convert it.
int toConsole(FileNameView name, std::string& bytes);

/// The I/O error code of a system error number (errno; on Windows, GetLastError()).
int codeOf(unsigned long systemError);

/// Writes all of `bytes`, write after write. A write that fails or takes nothing is code 101
/// ("Disk Full"), whatever the system said: it is the one code of every failed write.
inline int writeAll(Handle handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (write(handle, bytes, written) != 0 || written == 0) {
      return code::kDiskFull;
    }
    bytes = bytes.subspan(written);
  }
  return 0;
}

}  // namespace os
}  // namespace rtl
