// The run from start to end.
#pragma once

#include <cstdint>

#include "platform/cp437.h"

// Joined to the literal before it, it converts that one too.
#define KOPPEL_VERSION "1.0ß005"_cp437

extern uint8_t SavedTextAttr;

// The initialisation order, then StartRun, RunPhases and FinishRun.
int ProgramMain();
void StartRun();
void RunPhases();
void FinishRun();
[[noreturn]] void ShowSyntax();
void DrawFrame();
void LeaveLogWindow();
void EnterLogWindow();
