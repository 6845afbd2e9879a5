// lptconv: converts every Lisa Pascal TEXT file of the current directory into plain text.
#include "batchrun.h"
#include "rtl/errorreport.h"

// The command line and the environment are ignored.
int main() {
  return rtl::runProgram(batchRun);
}
