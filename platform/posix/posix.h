// Host-only entry points of the POSIX backend. Test hooks live in
// host_fs.h (files, environment), host_screen.h (screen, keys) and, for the
// tests' layer (fake clock, fault plan), testing/hooks.h.
#pragma once

// An option of the command's own (--help, -h, --version, -V) as its one
// argument is answered on standard output, before anything is drawn, read
// or touched: true, with the exit code in code. help is the text after the
// usage lines, version the program's version in code page 437. Any other
// "--..." or "-" and a letter, and --check without its file, is refused on
// standard error with code 64. False: the argument is the command file, as
// CrossPoint gives it.
bool PosixAnswerOption(int argc, char** argv, const char* help, const char* version, int& code);
// Keeps the command line and starts the screen; called first by main().
void PosixStart(int argc, char** argv);
// The same for a run that draws no screen (the check of a set-up): the
// command line kept, the locale's characters taken for its lines, nothing
// set up on the terminal.
void PosixStartWithoutScreen(int argc, char** argv);
// True for a check of the set-up (--check COMMANDFILE), with the backend
// started for it by PosixStartWithoutScreen: the command file its one
// argument, and no test mode's prompt to stop at.
bool PosixStartCheck(int argc, char** argv);
void PosixLinesStart();
// The terminal side: set up at start, given back (or the final screen
// written to a non-terminal standard output) at every end. Idempotent.
void PosixScreenStart();
void PosixScreenEnd();
