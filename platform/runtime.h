// The run's end: the chain of exit procedures, run-time errors and the
// pending I/O error status. Portable; sits above the backend services.
#pragma once

#include <cstdint>

using ExitProc = void (*)();

// The procedure called first at the end; installing one means keeping the
// current one (ExitProcedure()) and putting the new one in its place.
ExitProc ExitProcedure();
void SetExitProcedure(ExitProc proc);

// The exit code the run ends with (set by Halt and RunError); an exit
// procedure may change it.
int16_t ExitCode();
void SetExitCode(uint8_t code);

// A recorded run-time error location (two 16-bit words), if any.
bool ErrorAddressRecorded();
void ErrorAddress(uint16_t& segment, uint16_t& offset);
// The recorded run-time error's own code, whatever exit code the run ends with.
uint16_t RunErrorCode();
void ClearErrorAddress();

// Ends the run with the code: runs the chain of exit procedures (most
// recent first, the pending I/O status reset before each), then exits.
[[noreturn]] void Halt(uint8_t exitCode);

// Ends the run as a run-time error with code, recording the caller's code
// location.
[[noreturn]] __attribute__((noinline)) void RunError(uint16_t code);
[[noreturn]] void RunErrorAt(uint16_t code, const void* location);

// --- Breaks ------------------------------------------------------------------
// A break is a request from outside to stop the run: Ctrl-C or Ctrl-Break
// under DOS; SIGINT, SIGTERM or SIGHUP on a POSIX host. While a break
// procedure is set, the backend only notes a break and calls BreakNoticed at
// the start of its next service call, never in the middle of one, so that
// every service is carried out whole. Without one a break ends the process at
// once, as the system's own handling would.
using BreakProc = void (*)();
void SetBreakProcedure(BreakProc proc);
bool BreakProcedureSet();
// Called by the backends. Runs the break procedure (which normally ends the
// run); ignored while one is handled and once the run is ending.
void BreakNoticed();
// True once the run has begun to end (the exit chain runs or has run): a
// break then changes nothing, and a key is just a key.
bool RunEnding();
// Ends the run through the exit chain like Halt; then the process ends the way
// the break would have ended it: DOS with exitCode, a POSIX host by the signal
// itself. An exit procedure may still turn this into a plain end.
[[noreturn]] void HaltByBreak(uint8_t exitCode);
bool EndingByBreak();
void EndWithoutBreak();

// Pending I/O error status, for operations that report instead of ending
// the run. Reading it resets it to 0.
uint16_t IOResult();
void SetIOResult(uint16_t code);
uint16_t PeekIOResult();

// The error code of the most recent DOS-service call that reports one
// (directory search, file time get and set); 0 after a success.
int16_t DosError();
void SetDosError(int16_t code);
