// Fatal errors, the exit handler and the test-mode trace.
#pragma once

#include <cstdint>

#include "platform/text.h"

extern uint8_t ErrorNumber;

// ErrorNumber 0 and ExitHandler installed first in the exit chain.
void InitErrorReporting();
StrRef ErrorMessage(uint8_t errorNumber, Text<40>& scratch);
[[noreturn]] void FatalError(uint8_t errorNumber, uint8_t exitCode);
void ExitHandler();
void TracePrompt(StrRef text);
