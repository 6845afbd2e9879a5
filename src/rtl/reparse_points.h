// What an existing output that is a Windows reparse point may be replaced as. Plain numbers,
// so that the decision is tested on any system.
#pragma once

#include <cstdint>

namespace rtl {

enum class OutputAction {
  kReplace,  // a file, or a reparse point that leads nowhere else: its name is removed
  kRefuse,   // a link: it stays, and nothing goes where it leads
};

/// The action for an existing output with these attributes (FILE_ATTRIBUTE_*) and, when it is
/// a reparse point, this reparse tag. Links and junctions are name surrogates, and so refused;
/// cloud placeholders, deduplicated and compressed files and container overlays hold the
/// file's own data elsewhere and are replaced like any file.
constexpr OutputAction outputActionOf(std::uint32_t attributes, std::uint32_t reparseTag) {
  constexpr std::uint32_t kReparsePoint = 0x400;        // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
  if ((attributes & kReparsePoint) == 0) {
    return OutputAction::kReplace;
  }
  return (reparseTag & kNameSurrogate) != 0 ? OutputAction::kRefuse : OutputAction::kReplace;
}

}  // namespace rtl
