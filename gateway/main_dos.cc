// KOPPEL.EXE's entry from the start code: the program's main sequence.
#include "gateway/run.h"
#include "platform/runtime.h"

extern "C" uint8_t DosMain() {
  ProgramMain();
  Halt(0);
}
