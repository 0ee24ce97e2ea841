// Breaks in KOPPEL.EXE's DOS backend. DOS reports Ctrl-C and Ctrl-Break on
// interrupt 23h, whose handler (exe0.S) only records them; every service of
// platform/services.h but the two ends starts with ServiceStart(), which
// hands a recorded break to the runtime before the service does anything,
// so that no service is cut in two.
#pragma once

#include <cstdint>

extern "C" {
// Set by the interrupt 23h handler.
extern volatile uint8_t BreakRecorded;
}

void HandOverBreak();

// Gives the BIOS the cursor the program last set, if it has not got it:
// at a key read or wait, when the screen is to show now, and at the end.
void PlaceCursor();

inline void ServiceStart() {
  if (BreakRecorded != 0) HandOverBreak();
}

// The keyboard's own marks of a break, as interrupt 16h delivers them:
// Ctrl-C (character 3, whatever the scan code, as DOS's own check goes by
// the character) and the empty word the BIOS stores for Ctrl-Break. DOS
// never sees them, since the program reads the keyboard through the BIOS.
// While a break procedure is set they are breaks, handed over in place of
// the key; without one, while a break is being dealt with and once the run
// ends (the exit handler's box asks for a key) they are keys as before.
inline bool BreakKey(uint16_t key) { return static_cast<uint8_t>(key) == 3 || key == 0; }
bool BreakKeysAreBreaks();
void HandOverBreakKey();
