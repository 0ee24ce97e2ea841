// Host-only entry points of the POSIX backend. Test hooks live in
// host_fs.h (files, clock, environment) and host_screen.h (screen, keys).
#pragma once

// Keeps the command line and starts the screen; called first by main().
void PosixStart(int argc, char** argv);
// The terminal side: set up at start, given back (or the final screen
// written to a non-terminal standard output) at every end. Idempotent.
void PosixScreenStart();
void PosixScreenEnd();
