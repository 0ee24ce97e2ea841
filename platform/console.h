// The text-window console: window, cursor, colour, writing with wrap and
// scroll. Coordinates are column, row, 1-based, relative to the window.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct WindowRect {
  uint8_t Left, Top, Right, Bottom;  // 1-based screen coordinates
};

// Whole-screen window, colour taken from the screen.
void ConsoleInit();
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
// Takes effect only for 1 <= left <= right <= 80, 1 <= top <= bottom <= 25;
// then the cursor goes to the window's (1,1).
void Window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
// Sets the corners without moving the cursor. Right/bottom of 0 mean no
// limit (the screen's edge).
void SetWindowRect(const WindowRect& rect);
WindowRect CurrentWindow();
void ClearWindow();
void ClearToEndOfRow();
// A position outside the window leaves the cursor where it is.
void GotoXY(uint8_t column, uint8_t row);
uint8_t WhereX();
uint8_t WhereY();
// Writes at the cursor with wrap and scroll; CR LF, CR and LF end a line.
// A failing screen write ends the run as a run-time error.
void ConsoleWrite(StrRef text);
void ConsoleWriteChar(char ch);
void ConsoleWriteLine(StrRef text);  // text and a line end
void ConsoleNewLine();
// Makes the screen show what was written; a failure ends the run. The
// backend may hold it back for a moment (see ScreenFlush);
// ConsoleShow shows it now, as a key read or wait does.
void ConsoleFlush();
void ConsoleShow();
// A drawing nobody could see yet: while the screen is not drawn anywhere
// during the run (ScreenDrawn false), it is kept instead of made, and made
// by the next call of any console procedure or ConsoleCatchUp; otherwise
// at once. Deferred again, a drawing replaces the one kept, which it must
// cover; another one kept is made first.
void ConsoleDefer(void (*draw)());
void ConsoleCatchUp();
// Drops the drawing kept: what comes next covers it.
void ConsoleForget();
bool ConsoleKeyPressed();
// ConsoleKeyPressed after a wait of at most hundredths/100 seconds that
// gives the time away (WaitForKey).
bool ConsoleWaitForKey(uint8_t hundredths);
uint8_t ConsoleReadKey();
