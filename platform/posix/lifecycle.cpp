// The start and the end of a host process: the command line kept, the
// fake clock and the fault plan taken from the environment, the screen set
// up and given back, and an end by the signal of a break.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/breaks.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/posix.h"
#include "platform/services.h"

void PosixStart(int argc, char** argv) {
  HostFs::SetCommandLine(argc, argv);
  // A reader that went away shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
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
  PosixScreenStart();
}

void DosTerminate(uint8_t exitCode) {
  PosixScreenEnd();
  fflush(nullptr);
  _exit(exitCode);
}

void DosTerminateByBreak(uint8_t exitCode) {
  PosixScreenEnd();
  fflush(nullptr);
  // The system's own handling of the signal, not ours (which would only
  // note the break again), and not held back by the mask.
  int sig = PosixBreakSignal();
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(exitCode);
}
