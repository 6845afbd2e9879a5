// The test build's fault layers: the system layer (rtl::os) passes every call through to the
// real one but the one a test asks to fail, and so do the system calls below it
// (system_faults.h). Not in the shipped program.
#pragma once

#include <cstddef>
#include <string>

namespace faults {

struct Plan {
  /// Keep a line for each call, for calls().
  bool record = false;
  /// Which calls `failAt` counts: those of the system layer, or the system calls below it.
  enum class Level { kLayer, kSystem } level = Level::kLayer;
  /// The call, counted from 1, that fails without reaching the system; 0 for none. A layer
  /// call that answers yes or no (the existence test, is it a terminal) says no; the listing
  /// lists nothing.
  long failAt = 0;
  /// What it fails with: the layer's I/O error code, or the system's error number (errno, or
  /// a Windows error code).
  int code = 0;
  /// Instead of failing, the system call at `failAt`, a read or a write, takes 0 bytes.
  bool takeNothing = false;
  /// The system call at `partAt` (0 for none), a read or a write, takes half of its bytes,
  /// at least one; with `failAt` the one after it, a write cut short fails when it goes on.
  long partAt = 0;
  /// System reads and writes take 1 byte at most, or a random count (from `seed`) of what
  /// they may.
  enum class Short { kNo, kOneByte, kRandom } shortIo = Short::kNo;
  unsigned seed = 1;
  /// The directory listing gives no entry's type (as XFS, NFS and some FUSE systems do).
  bool unknownTypes = false;
  /// The file system has no ACLs (POSIX): every ACL call says so (EOPNOTSUPP).
  bool noAcls = false;
  /// When not 0, the file system gives every file these permission bits and another user as
  /// its owner, as FAT through FUSE shows its files to a user (POSIX): every fstat says so,
  /// and the setting of an ACL or a mode fails with EPERM.
  unsigned fixedMode = 0;
  /// Every entry of a DACL that GetSecurityInfo gives is marked as inherited from the file's
  /// folder, as where the file was moved in from another folder (Windows).
  bool inheritedAces = false;
  /// When not 0, every file is a reparse point with this tag, as its attribute and tag say
  /// (Windows).
  unsigned long reparseTag = 0;
  /// Every file has the index 1 on its volume, and the one named `otherVolume` (when not
  /// empty) is on another volume, as their identities say (Windows).
  bool sameIndex = false;
  std::string otherVolume;
  /// Every existence test answers no: each listed name is reported missing.
  bool allMissing = false;
  /// Every stat of a name says a plain file: as though each name had been one when it was
  /// listed and tested, and something else (a device, a FIFO) was put in its place before
  /// its opening.
  bool statSaysFile = false;
  /// Every lstat of a name says another file than the one there (another inode number): as
  /// though another file had taken the name since the tool made it.
  bool lstatSaysOther = false;
  /// When not 0, every name's conversion for the console fails with this I/O error code.
  int unconvertible = 0;
};

/// Follows `plan` from the next call on.
void follow(const Plan& plan);

/// The calls made while recording, a line each: what was asked, and of what. The layer's:
/// "startup", "list", "exists A.TEXT", "open A.TEXT", "create A.TEXT.txt", "read A.TEXT",
/// "write A.TEXT.txt 4096", "write standard output 14", "close A.TEXT", "terminal standard
/// output", "console A.TEXT". The system's, within them: "sys " and the call, such as
/// "sys open A.TEXT", "sys readdir A.TEXT" (an entry it gave), "sys WriteFile standard
/// output 14".
const std::string& calls();

/// True when an input gave more bytes than its 1024-byte header: its body was decoded.
bool bodyWasRead();

// For the two layers themselves.

enum class Verdict { kPass, kFail, kTakeNothing, kTakePart };
/// Counts one call of the system layer, recorded as `what`; true when it is the one to fail
/// (then with plan().code).
bool layerCallFails(const std::string& what);
/// Counts one system call; the caller records it once it knows what it did.
Verdict systemCall();
void recordSystemCall(const std::string& what);
const Plan& plan();
/// How much of `size` bytes a system read or write may take, given its verdict.
std::size_t allowed(std::size_t size, Verdict verdict);

}  // namespace faults
