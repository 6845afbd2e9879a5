// The table of what body bytes become: the decoding tests run it through every path, and the
// page's tests through every browser, as files (write_cases).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lisatext_fixture.h"

// The name becomes part of the GoogleTest test name, so it must be unique in the table and hold
// only letters, digits and underscores.
struct ByteCase {
  const char* name;
  std::string body;
  // No value differs from an empty string: an empty body decodes completely to "", while a final
  // DLE gives no complete result at all.
  std::optional<std::string> out;  // empty: the body ends in a DLE without its count byte
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
inline void PrintTo(const ByteCase& c, std::ostream* out) {
  *out << c.name;
}

inline std::string allOrdinaryBytes() {
  std::string text;
  // An int counter, as an 8-bit one would wrap at 0xFF and never end the loop. NUL, CR and DLE are
  // left out, which leaves 253 bytes.
  for (int byte = 1; byte <= 0xFF; ++byte) {
    if (byte != 0x0D && byte != 0x10) {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

// A count byte gives its value less 0x20 in blanks, and none below that: 0xFF gives 255 - 32 =
// 223. Bodies with NULs are built from byte lists or repeat counts, since a plain literal would be
// cut at its first NUL.
inline const std::vector<ByteCase>& byteCases() {
  static const std::vector<ByteCase> cases = {
      {"Empty", "", ""},
      {"Ordinary", "BEGIN", "BEGIN"},
      {"CrIsLineBreak", "A\rB\r", "A\r\nB\r\n"},
      {"CrAtEndGivesBreak", "END.\r\r", "END.\r\n\r\n"},
      {"LfStaysLone", "A\nB", "A\nB"},
      {"TabStays", "\tX\t", "\tX\t"},
      {"DleCount20GivesNothing", lisatext::bytes({0x10, 0x20, 'X'}), "X"},
      {"DleCountBelow20GivesNothing", lisatext::bytes({0x10, 0x01, 'X', 0x10, 0x1F, 'Y'}), "XY"},
      {"DleCount21GivesOneBlank", lisatext::bytes({0x10, 0x21, 'X'}), " X"},
      {"DleCountFFGives223Blanks", lisatext::bytes({0x10, 0xFF}), std::string(223, ' ')},
      {"DleCountIsNeverCr", lisatext::bytes({0x10, 0x0D, 'X'}), "X"},
      {"DleCountIsNeverDle", lisatext::bytes({0x10, 0x10, 0x22}), "\""},
      {"DleCountIsNeverNul", lisatext::bytes({0x10, 0x00, 'X'}), "X"},
      {"DleMidLine", lisatext::bytes({'a', 'b', 0x10, 0x23, 'c'}), "ab   c"},
      {"NulsVanish", lisatext::bytes({0, 'a', 0, 0, 'b', 0}), "ab"},
      {"LongNulRun", std::string(5000, '\0') + "Z", "Z"},
      {"HighBytesStay", lisatext::bytes({0x80, 0xA9, 0xFF, 0xC3, 0xA9}),
       lisatext::bytes({0x80, 0xA9, 0xFF, 0xC3, 0xA9})},
      {"EveryOrdinaryByte", allOrdinaryBytes(), allOrdinaryBytes()},
      {"LongOrdinaryRun", std::string(1000, 'q') + "\r", std::string(1000, 'q') + "\r\n"},
      {"FinalDle", lisatext::bytes({'A', 0x10}), std::nullopt},
      {"FinalDleAfterLongRun", std::string(40, 'A') + "\x10", std::nullopt},
  };
  return cases;
}
