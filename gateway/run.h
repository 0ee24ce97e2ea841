// The run from start to end.
#pragma once

#include <cstdint>

#define KOPPEL_VERSION "1.0ß005"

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
