// Handing breaks to the runtime.
#include "platform/dos/breaks.h"

#include "platform/runtime.h"

namespace {

// Set while the runtime deals with a break: a break noticed meanwhile waits
// for the next service after it, and break keys are plain keys (a break
// procedure that asks for a key gets it).
bool HandingOver = false;

void Hand() {
  HandingOver = true;
  BreakNoticed();
  HandingOver = false;
}

}  // namespace

__attribute__((noinline)) void HandOverBreak() {
  if (HandingOver) return;
  // Taken first: the runtime's break procedure and exit chain call services.
  BreakRecorded = 0;
  Hand();
}

bool BreakKeysAreBreaks() { return !HandingOver && BreakProcedureSet() && !RunEnding(); }

void HandOverBreakKey() { Hand(); }
