// The messages the report must give for I/O error codes: the fixed ones, and unknown codes in
// their zero-padded form.
#pragma once

#include <map>
#include <string>

namespace expected {

inline const std::map<int, std::string>& ioMessages() {
  static const std::map<int, std::string> messages = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "Access denied"},
      {100, "Read past end of file"},
      {101, "Disk Full"},
      {12, "Unknown Run-Time error : 012"},
      {21, "Unknown Run-Time error : 021"},
      {87, "Unknown Run-Time error : 087"},
      {150, "Unknown Run-Time error : 150"},
      {1005, "Unknown Run-Time error : 1005"},
      {1006, "Unknown Run-Time error : 1006"},
      {1234, "Unknown Run-Time error : 1234"},
  };
  return messages;
}

}  // namespace expected
