// iofloor SIZES: the I/O floor of lptconv, its twin without decoding. For each "*.TEXT" file of
// the current directory, in the same order and through the same run-time layer as the tool,
// it reads the input in the tool's blocks and writes NAME.TEXT.txt with the tool's writes; the
// output is as long as the tool's, which SIZES gives as lines "BYTES NAME". No byte is looked
// at or changed on the way: what lptconv takes beyond this program's time is its decoding.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "rtl/bytefile.h"
#include "rtl/errorreport.h"
#include "rtl/findallfiles.h"
#include "rtl/textfile.h"

namespace {

std::map<rtl::FileName, std::size_t> outputSizes;

void copyFloor() {
  std::vector<rtl::FileName> names;
  rtl::FINDALLFILES(names, "*.TEXT");
  rtl::ByteFile in;
  rtl::TextFile out;
  bool filled = false;
  for (const rtl::FileName& name : names) {
    in.assign(name);
    in.reset();
    out.assign(name + rtl::nameFromAscii(".txt"));
    out.rewrite(in.file());
    while (!in.eof()) {
      in.skip(in.buffered().size());
    }
    for (std::size_t left = outputSizes[name]; left > 0;) {
      const std::span<std::uint8_t> room = out.room(rtl::TextFile::kBlockSize);
      if (!filled) {  // once, so that no write hands the system unset bytes
        std::memset(room.data(), ' ', room.size());
        filled = true;
      }
      const std::size_t taken = std::min(left, room.size());
      out.commit(taken);
      left -= taken;
    }
    in.close();
    out.close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: iofloor SIZES\n", stderr);
    return 2;
  }
  std::ifstream sizes(argv[1]);
  std::size_t bytes = 0;
  std::string name;
  while (sizes >> bytes && std::getline(sizes >> std::ws, name)) {
    outputSizes[rtl::FileName(name.begin(), name.end())] = bytes;
  }
  return rtl::runProgram(copyFloor);
}
