#include "rtl/findallfiles.h"

namespace rtl {
namespace {

NativeChar foldCase(NativeChar c) {
  return c >= 'a' && c <= 'z' ? static_cast<NativeChar>(c - 'a' + 'A') : c;
}

bool matchesOne(FileNameView name, std::string_view mask) {
  // Greedy glob matching with one backtrack point: the last "*" seen.
  std::size_t n = 0;
  std::size_t m = 0;
  std::size_t starMask = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || foldCase(static_cast<NativeChar>(mask[m])) ==
                                                         foldCase(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') {
    ++m;
  }
  return m == mask.size();
}

}  // namespace

bool matchesMask(FileNameView name, std::string_view masks) {
  while (true) {
    const std::size_t end = masks.find(';');
    if (matchesOne(name, masks.substr(0, end))) {
      return true;
    }
    if (end == std::string_view::npos) {
      return false;
    }
    masks.remove_prefix(end + 1);
  }
}

void FINDALLFILES(std::vector<FileName>& list, std::string_view masks) {
  os::listCurrentDirectory([masks](FileNameView name) { return matchesMask(name, masks); }, list);
}

}  // namespace rtl
