// The start and the end of a host process: the command line kept, the
// fake clock taken from the environment, the screen set up and given back.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/posix.h"

void PosixStart(int argc, char** argv) {
  HostFs::SetCommandLine(argc, argv);
  // A reader that went away shows as a failed write, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  if (const char* fake = getenv("KOPPEL_FAKE_TIME")) HostFs::SetFakeClockFromText(fake);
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
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
  _exit(exitCode);
}
