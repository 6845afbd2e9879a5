// write_cases DIR: writes each case of the byte table as DIR/NAME.TEXT, its body after a
// header page, for the page's tests, which convert them in browsers and with the console tool.
#include <fstream>
#include <iostream>
#include <string>

#include "byte_cases.h"
#include "lisatext_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_cases DIR\n";
    return 2;
  }
  for (const ByteCase& c : byteCases()) {
    const std::string path = std::string(argv[1]) + "/" + c.name + ".TEXT";
    std::ofstream file(path, std::ios::binary);
    file << lisatext::header() << c.body;
    file.close();
    if (!file) {
      std::cerr << "write_cases: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
