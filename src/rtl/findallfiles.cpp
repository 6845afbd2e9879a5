/*
 * Collects the current directory's files whose names end in the mask's tail, ignoring ASCII case.
 */
#include "rtl/findallfiles.h"

#include <algorithm>

namespace rtl {
namespace {

NativeChar foldCase(NativeChar c) {
  return c >= 'a' && c <= 'z' ? static_cast<NativeChar>(c - 'a' + 'A') : c;
}

}  // namespace

bool matchesMask(FileNameView name, std::string_view mask) {
  // The mask must not be empty, or substr throws.
  const std::string_view tail = mask.substr(1);  // after the "*"
  // A shorter name would put the start of the comparison before its first character.
  if (name.size() < tail.size()) {
    return false;
  }
  return std::equal(
      tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()),
      [](char m, NativeChar n) { return foldCase(static_cast<NativeChar>(m)) == foldCase(n); });
}

void FINDALLFILES(std::vector<FileName>& list, std::string_view mask) {
  os::listCurrentDirectory([mask](FileNameView name) { return matchesMask(name, mask); }, list);
}

}  // namespace rtl
