// The existence test that comes before opening an input.
#pragma once

#include "rtl/os.h"

namespace rtl {

/// True when `name` is an existing file or a link to one; false when it is missing, a
/// directory, or a link whose target is missing.
inline bool fileExists(const FileName& name) {
  return os::isExistingFile(name);
}

}  // namespace rtl
