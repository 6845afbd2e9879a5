#include "striplisafile.h"

#include <cstdint>

#include "decode.h"
#include "rtl/bytefile.h"
#include "rtl/fileexists.h"
#include "rtl/textfile.h"

namespace {

constexpr std::int32_t kHeaderSize = 1024;

// Made once and reused by every call: the buffers are allocated by the first file only.
rtl::ByteFile INFILE;
rtl::TextFile OUTFILE;
std::uint8_t DBYTE;

}  // namespace

void STRIPLISAFILE(const rtl::FileName& FILENAME) {
  INFILE.assign(FILENAME);
  if (!rtl::fileExists(FILENAME)) {
    rtl::TextFile& OUTPUT = rtl::output();
    OUTPUT.write("No such file ");
    OUTPUT.writeName(FILENAME);
    OUTPUT.writeLineBreak();
    return;
  }
  INFILE.reset();

  const rtl::FileName OUTFILENAME = FILENAME + rtl::nameFromAscii(".txt");
  OUTFILE.assign(OUTFILENAME);
  OUTFILE.rewrite(INFILE.file());

  for (std::int32_t CNT = 0; CNT < kHeaderSize; ++CNT) {
    DBYTE = INFILE.read();
  }

  while (!INFILE.eof()) {
    const Decoded step = decodeBody(INFILE.buffered(), OUTFILE.room(kDecodeRoom));
    INFILE.skip(step.read);
    OUTFILE.commit(step.written);
    if (step.stop == Stop::kCountByte) {
      // A DLE ends the buffered block: its count byte comes with the next read, which past
      // the end of the file is an error like any other read there.
      DBYTE = INFILE.read();
      DBYTE = INFILE.read();
      OUTFILE.writeBlanks(DBYTE - kIndentBias);
    }
  }
  OUTFILE.writeLineBreak();

  INFILE.close();
  OUTFILE.close();
}
