// Breaks on a POSIX host (SIGINT, SIGTERM, SIGHUP): what the signal
// handlers, the services and the end of the process share. Internal to the
// backend; defined in keys.cpp, beside the wait for a key a break ends.
#pragma once

// What a break signal does when it arrives: while the run has a break
// procedure it is only noted; otherwise the terminal is given back and the
// process ends by the signal at once. Async-signal-safe.
void PosixBreakArrived(int sig);
// Called first by every service (it counts the calls for the directory
// cache and sends held-back screen output once due): a noted break is
// handed to BreakNoticed.
// One that is not taken up (the run is ending already) ends the waiting for
// keys: from then on a key read returns Enter at once.
void PosixCheckBreak();
// The signal whose break is ending the run; SIGINT when no signal came (a
// break the run raised itself).
int PosixBreakSignal();
