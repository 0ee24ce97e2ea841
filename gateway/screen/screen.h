// Screen helpers, the screen places, a copy's progress and the colours of
// the run.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Writes text at (column, row) of the current window and flushes; a place
// outside the window writes at the cursor instead.
void WriteAt(uint8_t column, uint8_t row, StrRef text);
// Four upper-case hexadecimal digits at the cursor, then a flush.
void WriteHexWord(uint16_t value);
void SaveCursorShape();
void SetCursorShape();  // 37 into both bytes: cursor off
void RestoreCursorShape();

// Screen places (column, row; 1-based).
namespace Place {
constexpr uint8_t FrameLeft = 8, FrameTop = 5, FrameRight = 71, FrameBottom = 21;
constexpr uint8_t LogLeft = 9, LogTop = 10, LogRight = 70, LogBottom = 16;
constexpr uint8_t TitleColumn = 10, TitleRow = 18;
constexpr uint8_t StatusColumn = 10, StatusRow = 19;
constexpr uint8_t BarColumn = 9, BarRow = 20, BarWidth = 62;
constexpr uint8_t TraceRow = 1;
constexpr uint8_t CopyPromptRow = 2;
constexpr uint8_t ErrorBoxLeft = 5, ErrorBoxTop = 10, ErrorBoxRight = 77, ErrorBoxBottom = 12;
}  // namespace Place

// Whole screen and the log window as windows.
void SetWholeScreenWindow();
void SetLogWindow();

// The cells of width * done / total (integer part) full, the rest empty, as
// one write at (column, row) of the current window.
void DrawProgressBar(uint8_t column, uint8_t row, uint8_t width, int32_t done, int32_t total);

// A copy's status line and bar, drawn on the whole screen; the log window
// and its cursor come back at the end.
struct CopyProgress {
  Str255 Status;
  uint16_t StatusHead;  // "Status: ", the 13-character name field, " - "
  uint8_t CursorX, CursorY;
};
void BeginCopyProgress(CopyProgress& progress, StrRef source);
// The share of size done, in per cent and on the bar; an empty file shows
// a full bar.
void ShowCopyProgress(CopyProgress& progress, int32_t done, int32_t size);
// The closing status and an empty bar.
void EndCopyProgress(const CopyProgress& progress);

// The text colour found at the start of the run.
extern uint8_t SavedTextAttr;
// The colours the netcall command file gives: the frame and the fatal
// error's box; the title, netcall and phase lines; the log window.
extern uint8_t FrameColour;
extern uint8_t TitleColour;
extern uint8_t LogWindowColour;
