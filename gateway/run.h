// The run from start to end.
#pragma once

#include <cstdint>

#include "gateway/helpers/version.h"

// The initialisation order, then StartRun, RunPhases and FinishRun.
int ProgramMain();
void StartRun();
void RunPhases();
void FinishRun();
[[noreturn]] void ShowSyntax();
void DrawFrame();
void LeaveLogWindow();
void EnterLogWindow();
