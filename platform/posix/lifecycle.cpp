// The start and the end of a host process: the command line kept, the
// screen set up and given back, and an end by the signal of a break.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/posix/breaks.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/posix.h"
#include "platform/posix/seams.h"
#include "platform/services.h"

void PosixHost::PosixStart(int argc, char** argv) {
  ProcessStart(argc, argv);
  PosixScreenStart();
}

void PosixHost::ProcessStart(int argc, char** argv) {
  HostFs::SetCommandLine(argc, argv);
  // A reader that went away shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
}

void PosixHost::DosTerminate(uint8_t exitCode) {
  PosixScreenEnd();
  fflush(nullptr);
  _exit(exitCode);
}

void PosixHost::DosTerminateByBreak(uint8_t exitCode) {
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
