// The run's end: the chain of exit procedures, run-time errors and the
// pending I/O error status. Portable; sits above the backend services.
#pragma once

#include <cstdint>

using ExitProc = void (*)();

// The procedure called first at the end; installing one means keeping the
// current one (ExitProcedure()) and putting the new one in its place.
ExitProc ExitProcedure();
void SetExitProcedure(ExitProc proc);

// The exit code the run ends with (set by Halt and RunError).
int16_t ExitCode();

// A recorded run-time error location (two 16-bit words), if any.
bool ErrorAddressRecorded();
void ErrorAddress(uint16_t& segment, uint16_t& offset);
void ClearErrorAddress();

// Ends the run with the code: runs the chain of exit procedures (most
// recent first, the pending I/O status reset before each), then exits.
[[noreturn]] void Halt(uint8_t exitCode);

// Ends the run as a run-time error with code, recording the caller's code
// location.
[[noreturn]] __attribute__((noinline)) void RunError(uint16_t code);
[[noreturn]] void RunErrorAt(uint16_t code, const void* location);

// Pending I/O error status, for operations that report instead of ending
// the run. Reading it resets it to 0.
uint16_t IOResult();
void SetIOResult(uint16_t code);
uint16_t PeekIOResult();

// The error code of the most recent DOS-service call that reports one
// (directory search, file time get and set); 0 after a success.
int16_t DosError();
void SetDosError(int16_t code);
