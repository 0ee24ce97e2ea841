// Breaks in KOPPEL.EXE's DOS backend. DOS reports Ctrl-C and Ctrl-Break on
// interrupt 23h, whose handler (exe0.S) only records them; every service of
// platform/dos.h but the two ends starts with ServiceStart(), which hands a
// recorded break to the runtime before the service does anything, so that
// no service is cut in two.
#pragma once

#include <cstdint>

extern "C" {
// Set by the interrupt 23h handler.
extern volatile uint8_t BreakRecorded;
}

void HandOverBreak();

inline void ServiceStart() {
  if (BreakRecorded != 0) HandOverBreak();
}
