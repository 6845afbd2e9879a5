// make_lisatext PLAIN OUT: lays out a plain text file (LF, CR or CR LF lines) as a Lisa
// Pascal TEXT file, the way the examples were made.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lisatext_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_lisatext PLAIN OUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) {
    std::cerr << "cannot read " << argv[1] << '\n';
    return 1;
  }
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  // A header page as the editor leaves it for a plain file: nothing the converter reads.
  std::string file = lisatext::layout(lines);
  std::fill_n(file.begin(), lisatext::kPageSize, '\0');
  std::ofstream out(argv[2], std::ios::binary);
  out << file;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
