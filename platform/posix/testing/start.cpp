// The start of the tests' build of koppel: the fake clock, the fault trace
// and the fault plan taken from the environment before the screen starts
// (or the lines of a run without one), a terminal's throttle in
// milliseconds (KOPPEL_SCREEN_THROTTLE) after.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/host_fs.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/posix.h"
#include "platform/posix/seams.h"
#include "platform/posix/testing/hooks.h"

namespace {

void StartTestLayer(int argc, char** argv) {
  PosixHost::ProcessStart(argc, argv);
  if (const char* fake = getenv("KOPPEL_FAKE_TIME")) HostFs::SetFakeClockFromText(fake);
  const char* trace = getenv("KOPPEL_FAULT_TRACE");
  if (trace && *trace && !HostFs::SetFaultTrace(trace))
    fprintf(stderr, "koppel: warning: KOPPEL_FAULT_TRACE: cannot open %s, no trace\n", trace);
  const char* plan = getenv("KOPPEL_FAULTS");
  if (plan && *plan) {
    std::string text;
    if (!HostFs::Utf8ToCp437(plan, text)) text = plan;
    if (!HostFs::SetFaultPlan(text))
      fprintf(stderr, "koppel: warning: KOPPEL_FAULTS: not a fault plan, ignored: %s\n", plan);
  }
}

}  // namespace

void PosixStartWithoutScreen(int argc, char** argv) {
  StartTestLayer(argc, argv);
  PosixLinesStart();
}

void PosixStart(int argc, char** argv) {
  StartTestLayer(argc, argv);
  PosixScreenStart();
  const char* throttle = getenv("KOPPEL_SCREEN_THROTTLE");
  if (throttle && *throttle) HostScreenThrottle(atoi(throttle));
}
