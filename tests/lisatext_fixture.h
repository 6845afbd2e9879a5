// Lays out Lisa Pascal TEXT bytes from readable lines, and says what the tool makes of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lisatext {

inline constexpr std::size_t kPageSize = 1024;
inline constexpr char kCr = '\x0D';
inline constexpr char kDle = '\x10';

/// Bytes from a list of values, for codes that have no readable form.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) {
    out += static_cast<char>(value);
  }
  return out;
}

/// A 1024-byte header page; its content is never read, so it holds something that would
/// show if it leaked into the output.
inline std::string header() {
  std::string page(kPageSize, '\0');
  const std::string_view mark = "HEADER-PAGE\rLEAK\x10\x40";
  for (std::size_t i = 0; i < page.size(); ++i) {
    page[i] = mark[i % mark.size()];
  }
  return page;
}

/// One line as the editor stores it: leading blanks as DLE and a count byte, then the text,
/// then CR. A count byte holds at most 255 - 32 blanks; the rest stay blanks.
inline std::string encodeLine(std::string_view line) {
  const std::size_t text = std::min(line.find_first_not_of(' '), line.size());
  std::string out;
  if (text > 0) {
    const std::size_t indent = std::min<std::size_t>(text, 255 - 32);
    out += kDle;
    out += static_cast<char>(32 + indent);
    out.append(text - indent, ' ');
  }
  out.append(line.substr(text));
  out += kCr;
  return out;
}

/// A whole file: the header page, then the lines in 1024-byte pages; a line that does not fit
/// in what is left of a page starts the next one, and the gap is NUL filler. The last page is
/// filled too.
inline std::string layout(const std::vector<std::string>& lines) {
  std::string file = header();
  std::string page;
  for (const std::string& line : lines) {
    const std::string encoded = encodeLine(line);
    if (!page.empty() && page.size() + encoded.size() > kPageSize) {
      page.resize(kPageSize, '\0');
      file += page;
      page.clear();
    }
    page += encoded;
  }
  if (!page.empty()) {
    page.resize((page.size() + kPageSize - 1) / kPageSize * kPageSize, '\0');
    file += page;
  }
  return file;
}

/// What the tool writes for a file laid out from `lines`: each line ending in CR LF, then one
/// more CR LF.
inline std::string converted(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out + "\r\n";
}

/// The decoding of a body one byte at a time, the way the format defines it; `complete` is
/// false when a DLE has no count byte after it.
inline std::string decodeModel(std::string_view body, bool* complete = nullptr) {
  std::string out;
  bool whole = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == 0x0D) {
      out += "\r\n";
    } else if (byte == 0x10) {
      if (++i == body.size()) {
        whole = false;
        break;
      }
      const int blanks = static_cast<unsigned char>(body[i]) - 32;
      out.append(static_cast<std::size_t>(std::max(blanks, 0)), ' ');
    } else if (byte != 0x00) {
      out += body[i];
    }
  }
  if (complete != nullptr) {
    *complete = whole;
  }
  return out;
}

}  // namespace lisatext
