// The end of a run in the Turbo Pascal manner: a chain of exit procedures,
// run-time errors with their code location, the pending I/O status.
#include "platform/runtime.h"

#include "platform/console.h"
#include "platform/services.h"

namespace {

ExitProc FirstExitProc = nullptr;
int16_t CurrentExitCode = 0;
bool AddressRecorded = false;
uint16_t AddressSegment = 0;
uint16_t AddressOffset = 0;
uint16_t AddressCode = 0;
uint16_t PendingIOResult = 0;
int16_t LastDosError = 0;
// Set once the chain has run dry and the process is on its way out.
bool Ending = false;
// Set while the chain runs: a break then changes nothing.
bool InChain = false;
BreakProc TheBreakProc = nullptr;
bool ByBreak = false;

// A run-time error that no exit procedure took care of (the gateway's exit
// handler clears the address) is reported on standard output, as the
// Pascal runtime does.
void ReportUnhandledError() {
  Text<48> line("Runtime error ");
  line += DecimalText(CurrentExitCode);
  line += " at ";
  line += HexDigits(AddressSegment, 4);
  line += ':';
  line += HexDigits(AddressOffset, 4);
  line += ".";
  if (DosHandleIsScreen(StdOutHandle)) {
    ConsoleWriteLine(line);
    ConsoleFlush();
  } else {
    line += "\r\n";
    uint16_t written = 0;
    DosWrite(StdOutHandle, line.CStr(), line.Length(), written);
  }
}

// Runs what is left of the chain and ends the process. Called again from
// inside an exit procedure that ends the run itself (Halt or a run-time
// error): that procedure is already out of the chain, so the chain simply
// goes on with the next one.
[[noreturn]] void EndRun() {
  if (!Ending) {
    InChain = true;
    while (FirstExitProc != nullptr) {
      ExitProc proc = FirstExitProc;
      FirstExitProc = nullptr;
      PendingIOResult = 0;
      proc();
    }
    Ending = true;
    if (AddressRecorded) ReportUnhandledError();
  }
  if (ByBreak) DosTerminateByBreak(static_cast<uint8_t>(CurrentExitCode));
  DosTerminate(static_cast<uint8_t>(CurrentExitCode));
}

}  // namespace

ExitProc ExitProcedure() { return FirstExitProc; }
void SetExitProcedure(ExitProc proc) { FirstExitProc = proc; }

int16_t ExitCode() { return CurrentExitCode; }
void SetExitCode(uint8_t code) { CurrentExitCode = code; }

void SetBreakProcedure(BreakProc proc) { TheBreakProc = proc; }
bool BreakProcedureSet() { return TheBreakProc != nullptr; }

void BreakNoticed() {
  static bool handling = false;
  if (InChain || Ending || handling) return;
  handling = true;
  if (TheBreakProc != nullptr) TheBreakProc();
  else HaltByBreak(0);
  handling = false;
}

bool RunEnding() { return InChain || Ending; }

void HaltByBreak(uint8_t exitCode) {
  ByBreak = true;
  CurrentExitCode = exitCode;
  EndRun();
}

bool EndingByBreak() { return ByBreak; }
void EndWithoutBreak() { ByBreak = false; }

bool ErrorAddressRecorded() { return AddressRecorded; }

void ErrorAddress(uint16_t& segment, uint16_t& offset) {
  segment = AddressSegment;
  offset = AddressOffset;
}

uint16_t RunErrorCode() { return AddressCode; }

void ClearErrorAddress() {
  AddressRecorded = false;
  AddressCode = 0;
  AddressSegment = 0;
  AddressOffset = 0;
}

void Halt(uint8_t exitCode) {
  CurrentExitCode = exitCode;
  EndRun();
}

void RunError(uint16_t code) { RunErrorAt(code, __builtin_return_address(0)); }

void RunErrorAt(uint16_t code, const void* location) {
  DosCodeLocation(location, AddressSegment, AddressOffset);
  AddressRecorded = true;
  AddressCode = code;
  CurrentExitCode = static_cast<int16_t>(code);
  EndRun();
}

uint16_t IOResult() {
  uint16_t code = PendingIOResult;
  PendingIOResult = 0;
  return code;
}
void SetIOResult(uint16_t code) { PendingIOResult = code; }
uint16_t PeekIOResult() { return PendingIOResult; }

int16_t DosError() { return LastDosError; }
void SetDosError(int16_t code) { LastDosError = code; }
