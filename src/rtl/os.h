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
/// Creates the output `name` of the open `input` for writing: always a new file. It writes
/// to no other file, and reads or writes nothing that is at `name`. What is there is looked at
/// first, by a look that reads and writes nothing:
/// - a symbolic link (on Windows also a junction), dangling or not, or a directory: code 5, and
///   it stays untouched;
/// - the input's own file under its only name (the input a link to its output): code 5, for
///   removing that name would lose the input;
/// - anything else (an earlier output, another name of some file, another user's file, a FIFO,
///   socket or device) has its name removed, and the new file takes it: what was there keeps
///   its content under its other names, and whoever holds it open sees nothing of the new one.
///   Where the runner may not write it (on Windows, delete it), or the folder forbids removing
///   it, code 5 and nothing changes.
/// A creation that fails after the new file was made removes its name again, while that name
/// is still the file made.
/// Who may use it: for every user other than the runner, the output allows no access that the
/// input denies that user, and within that as much as the input allows; its owner, the
/// runner, may read and write it (permissions.h says how, for permission bits and Linux ACLs).
/// On POSIX it is made with its owner's bits alone and widened once its group is known, less
/// the umask; on Linux it gets the input's access ACL, narrowed so, and none that the folder's
/// default ACL would give it (its owner's alone where an id of it does not map here). Where the
/// file system fixes every file's mode, it keeps that mode if that lets in no one whom the
/// input's keeps out, else code 5. On Windows it is made with the input's DACL, protected from
/// the folder's inheritable entries.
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
