// Screen helpers and the windows of the run.
#include "gateway/screen/screen.h"

#include "platform/console.h"
#include "platform/services.h"

uint8_t SavedTextAttr = 0;
uint8_t FrameColour;
uint8_t TitleColour;
uint8_t LogWindowColour;

namespace {
// Copies of the BIOS cursor-shape bytes found at the start of the run.
uint8_t SavedShape[2];
constexpr uint8_t CursorOff = 37;  // bit 5: the cursor-off bit
}  // namespace

void WriteAt(uint8_t column, uint8_t row, StrRef text) {
  GotoXY(column, row);
  ConsoleWrite(text);
  ConsoleFlush();
}

void WriteHexWord(uint16_t value) {
  ConsoleWrite(HexDigits(value, 4));
  ConsoleFlush();
}

void SaveCursorShape() {
  SavedShape[0] = CursorShapeByte(0);
  SavedShape[1] = CursorShapeByte(1);
}

void SetCursorShape() {
  SetCursorShapeByte(0, CursorOff);
  SetCursorShapeByte(1, CursorOff);
}

void RestoreCursorShape() {
  SetCursorShapeByte(0, SavedShape[0]);
  SetCursorShapeByte(1, SavedShape[1]);
}

void SetWholeScreenWindow() { Window(1, 1, ScreenColumns, ScreenRows); }

void SetLogWindow() { Window(Place::LogLeft, Place::LogTop, Place::LogRight, Place::LogBottom); }
