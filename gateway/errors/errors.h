// Fatal errors, the exit handler and the test-mode trace, with the state
// they show. Below every other part of the gateway: the parts that take part
// in a fatal error's course register their steps here.
#pragma once

#include <cstdint>

#include "platform/text.h"

extern uint8_t ErrorNumber;

// The result code of the last file operation, set by the file operations.
namespace CopyErr {
constexpr uint8_t None = 0;
constexpr uint8_t SourceNotOpened = 1;
constexpr uint8_t NoSpace = 2;
constexpr uint8_t TargetNotCreated = 3;
constexpr uint8_t SourceNotDeleted = 4;
}  // namespace CopyErr
extern uint8_t CopyError;

// Test mode: every file operation waits at a trace prompt.
extern bool TestMode;
// KOPPELTEST is exactly "ON".
bool TestModeRequested();

// The log's part in a fatal error: the errorlevel line with the code, and
// the close. Registered when the log is created.
using FatalLogStep = void (*)(uint8_t exitCode);
void SetFatalLogStep(FatalLogStep step);
// The log's part when the run's end takes back a hand-over it was to keep
// (the commit failed): the log, closed by then, names the code the run ends
// with after all. Registered when the log is created; called by the journal
// once the hand-over is taken back.
using TakeBackLogStep = void (*)(uint8_t exitCode);
void SetTakeBackLogStep(TakeBackLogStep step);
void NoteTakeBackInLog(uint8_t exitCode);
// What the code the run ends with tells CrossPoint, from the code the error
// asks for. Registered when the hand-over's journal is open.
using ExitCodeFilter = uint8_t (*)(uint8_t exitCode);
void SetExitCodeFilter(ExitCodeFilter filter);

// ErrorNumber 0 and ExitHandler installed first in the exit chain.
void InitErrorReporting();
StrRef ErrorMessage(uint8_t errorNumber, Text<40>& scratch);
[[noreturn]] void FatalError(uint8_t errorNumber, uint8_t exitCode);
void ExitHandler();
void TracePrompt(StrRef text);
