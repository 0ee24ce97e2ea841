// The test-mode trace shared by the file operations.
#pragma once

#include "platform/text.h"

// Shows code (two characters) and path through TracePrompt while TestMode
// is set; does nothing otherwise.
void TraceStep(const char* code, StrRef path);
