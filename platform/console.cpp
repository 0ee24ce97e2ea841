// The text-window console on top of the backend's 80x25 cells: window,
// cursor, colour, writing with wrap and scroll.
#include "platform/console.h"

#include "platform/runtime.h"
#include "platform/services.h"

namespace {

// The window in 1-based screen coordinates, always within the screen.
WindowRect Win = {1, 1, ScreenColumns, ScreenRows};
// The cursor in 0-based screen coordinates; it may lie outside the window
// after the corners were set directly.
uint8_t CursorColumn = 0;
uint8_t CursorRow = 0;
uint8_t Colour = 7;
// The last character written was a CR: an LF right after it belongs to
// the same line end.
bool AfterCr = false;
// The drawing kept by ConsoleDefer.
void (*Deferred)() = nullptr;

// Every procedure but the deferral's own starts here, so that a kept
// drawing meets the window, cursor and colour it was deferred with.
inline void CatchUp() {
  if (Deferred != nullptr) ConsoleCatchUp();
}

uint8_t Clip(uint8_t v, uint8_t low, uint8_t high) { return v < low ? low : (v > high ? high : v); }

void FillRow(uint8_t row, uint8_t fromColumn, uint8_t toColumn) {
  for (uint16_t c = fromColumn; c <= toColumn; ++c) ScreenPut(static_cast<uint8_t>(c), row, ' ', Colour);
}

void ScrollWindowUp() { ScreenScrollUp(Win.Left - 1, Win.Top - 1, Win.Right - 1, Win.Bottom - 1, Colour); }

void LineEnd() {
  CursorColumn = Win.Left - 1;
  if (CursorRow + 1 > Win.Bottom - 1) {
    ScrollWindowUp();
    CursorRow = Win.Bottom - 1;
  } else {
    ++CursorRow;
  }
}

void PutChar(uint8_t ch) {
  if (ch == '\r') {
    LineEnd();
    AfterCr = true;
    return;
  }
  if (ch == '\n') {
    if (!AfterCr) LineEnd();
    AfterCr = false;
    return;
  }
  AfterCr = false;
  if (CursorColumn < ScreenColumns && CursorRow < ScreenRows) ScreenPut(CursorColumn, CursorRow, ch, Colour);
  ++CursorColumn;
  if (CursorColumn > Win.Right - 1) LineEnd();
}

}  // namespace

void ConsoleInit() {
  Deferred = nullptr;
  ScreenInit();
  Win = WindowRect{1, 1, ScreenColumns, ScreenRows};
  CursorColumn = 0;
  CursorRow = 0;
  Colour = ScreenStartAttr();
  AfterCr = false;
}

uint8_t TextAttr() {
  CatchUp();
  return Colour;
}
void SetTextAttr(uint8_t attr) {
  CatchUp();
  Colour = attr;
}

void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  CatchUp();
  if (left < 1 || left > right || right > ScreenColumns) return;
  if (top < 1 || top > bottom || bottom > ScreenRows) return;
  Win = WindowRect{left, top, right, bottom};
  CursorColumn = left - 1;
  CursorRow = top - 1;
  AfterCr = false;
}

void SetWindowRect(const WindowRect& rect) {
  CatchUp();
  WindowRect w;
  w.Left = Clip(rect.Left, 1, ScreenColumns);
  w.Top = Clip(rect.Top, 1, ScreenRows);
  w.Right = rect.Right == 0 ? ScreenColumns : Clip(rect.Right, w.Left, ScreenColumns);
  w.Bottom = rect.Bottom == 0 ? ScreenRows : Clip(rect.Bottom, w.Top, ScreenRows);
  Win = w;
}

WindowRect CurrentWindow() {
  CatchUp();
  return Win;
}

void ClearWindow() {
  CatchUp();
  for (uint8_t row = Win.Top - 1; row <= Win.Bottom - 1; ++row) FillRow(row, Win.Left - 1, Win.Right - 1);
  CursorColumn = Win.Left - 1;
  CursorRow = Win.Top - 1;
  AfterCr = false;
}

void ClearToEndOfRow() {
  CatchUp();
  if (CursorRow < ScreenRows && CursorColumn <= Win.Right - 1) FillRow(CursorRow, CursorColumn, Win.Right - 1);
}

void GotoXY(uint8_t column, uint8_t row) {
  CatchUp();
  if (column < 1 || row < 1) return;
  if (column > Win.Right - Win.Left + 1 || row > Win.Bottom - Win.Top + 1) return;
  CursorColumn = Win.Left - 2 + column;
  CursorRow = Win.Top - 2 + row;
  AfterCr = false;
}

uint8_t WhereX() {
  CatchUp();
  return static_cast<uint8_t>(CursorColumn - (Win.Left - 1) + 1);
}
uint8_t WhereY() {
  CatchUp();
  return static_cast<uint8_t>(CursorRow - (Win.Top - 1) + 1);
}

void ConsoleWrite(StrRef text) {
  CatchUp();
  for (uint16_t i = 0; i < text.Len; ++i) PutChar(static_cast<uint8_t>(text.Ptr[i]));
}

void ConsoleWriteChar(char ch) {
  CatchUp();
  PutChar(static_cast<uint8_t>(ch));
}

void ConsoleWriteLine(StrRef text) {
  ConsoleWrite(text);
  ConsoleNewLine();
}

void ConsoleNewLine() {
  CatchUp();
  LineEnd();
  AfterCr = false;
}

namespace {
void FlushFor(bool now, const void* caller) {
  CatchUp();
  ScreenSetCursor(CursorColumn < ScreenColumns ? CursorColumn : ScreenColumns - 1, CursorRow);
  if (!(now ? ScreenShow() : ScreenFlush())) RunErrorAt(DosErr::DiskWrite, caller);
}
}  // namespace

// Not inlined, so that a failure is recorded at the caller's place.
__attribute__((noinline)) void ConsoleFlush() { FlushFor(false, __builtin_return_address(0)); }
__attribute__((noinline)) void ConsoleShow() { FlushFor(true, __builtin_return_address(0)); }

void ConsoleDefer(void (*draw)()) {
  if (Deferred != draw) CatchUp();
  if (ScreenDrawn()) {
    Deferred = nullptr;
    draw();
  } else {
    Deferred = draw;
  }
}

void ConsoleCatchUp() {
  void (*draw)() = Deferred;
  if (draw == nullptr) return;
  Deferred = nullptr;
  draw();
}

void ConsoleForget() { Deferred = nullptr; }

bool ConsoleKeyPressed() {
  ConsoleFlush();
  return KeyWaiting();
}

bool ConsoleWaitForKey(uint8_t hundredths) {
  ConsoleFlush();
  return WaitForKey(hundredths);
}

uint8_t ConsoleReadKey() {
  ConsoleFlush();
  return ReadKeyCode();
}
