// The test build's system layer: every call passes through to the real one, but for the one
// a test asks to fail, and reads and writes can be made short. Not in the shipped program.
#pragma once

#include <string>

namespace faults {

struct Plan {
  /// Keep a line for each call to the system, for calls().
  bool record = false;
  /// The call, counted from 1, that fails without reaching the system; 0 for none. A call
  /// that answers yes or no (the existence test) says no; the listing lists nothing.
  long failAt = 0;
  /// The I/O error code it fails with.
  int code = 0;
  /// Reads and writes take 1 byte at most, or a random count (from `seed`) of what they may.
  enum class Short { kNo, kOneByte, kRandom } shortIo = Short::kNo;
  unsigned seed = 1;
};

/// Follows `plan` from the next call on.
void follow(const Plan& plan);

/// The calls made while recording, a line each: what was asked, and of what: "exists
/// A.TEXT", "open A.TEXT", "create A.TEXT.txt", "read A.TEXT", "write A.TEXT.txt 4096",
/// "write standard output 14", "close A.TEXT", "list".
const std::string& calls();

}  // namespace faults
