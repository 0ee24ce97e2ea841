// The host program's entry: hands the command line to the backend and runs
// the program's main sequence.
#include "gateway/run.h"
#include "platform/posix/posix.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  PosixStart(argc, argv);
  ProgramMain();
  Halt(0);
}
