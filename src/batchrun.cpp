/*
 * Lists the matching names once, then converts them in that order on one thread of control;
 * nothing is caught here, so an exception skips the remaining files.
 */
#include "batchrun.h"

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/findallfiles.h"
#include "rtl/ioerror.h"
#include "rtl/textfile.h"
#include "striplisafile.h"

void batchRun() {
  rtl::TextFile& OUTPUT = rtl::output();
  OUTPUT.write(
      "V1.0 Convert a  Lisa Pascal TEXT source to plain txt file, "
      "each *.TEXT here to *.TEXT.txt beside it");
  OUTPUT.writeLineBreak();

  std::vector<rtl::FileName> LISTOFFILES;
  rtl::FINDALLFILES(LISTOFFILES, "*.TEXT");

  const auto N = static_cast<std::int32_t>(LISTOFFILES.size());
  for (std::int32_t CNT = 0; CNT < N; ++CNT) {
    const rtl::CallSite site;
    STRIPLISAFILE(LISTOFFILES[CNT]);
  }

  // Reached only when no conversion threw, so the list's size is the number converted; an empty
  // list gives 0.
  OUTPUT.write("Convert finished, number of files converted ");
  OUTPUT.write(std::to_string(LISTOFFILES.size()));
  OUTPUT.writeLineBreak();
}
