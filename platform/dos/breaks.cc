// Handing breaks to the runtime.
#include "platform/dos/breaks.h"

#include "platform/runtime.h"

namespace {

// Set while the runtime deals with a break: a break noticed meanwhile waits
// for the next service after it.
bool HandingOver = false;

}  // namespace

__attribute__((noinline)) void HandOverBreak() {
  if (HandingOver) return;
  // Taken first: the runtime's break procedure and exit chain call services.
  BreakRecorded = 0;
  HandingOver = true;
  BreakNoticed();
  HandingOver = false;
}
