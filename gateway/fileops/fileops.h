// File operations: copy with progress, moves, appends, renames, timer.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace CopyErr {
constexpr uint8_t None = 0;
constexpr uint8_t SourceNotOpened = 1;
constexpr uint8_t NoSpace = 2;
constexpr uint8_t TargetNotCreated = 3;
constexpr uint8_t SourceNotDeleted = 4;
}  // namespace CopyErr

extern uint8_t CopyError;
extern bool TestMode;

struct StartTimeRecord {
  uint16_t Hours, Minutes, Seconds;
};
extern StartTimeRecord StartTime;

void InitFileOps();  // TestMode false
bool CopyFile(StrRef source, StrRef target);
void DrawProgressBar(uint8_t column, uint8_t row, uint8_t width, int32_t done, int32_t total);
bool MoveFile(StrRef source, StrRef target);
bool AppendLine(StrRef fileName, StrRef line);
bool AppendTextFile(StrRef source, StrRef target);
bool RenameFile(StrRef oldName, StrRef newName);
void StartTimer();
int32_t ElapsedSeconds();
