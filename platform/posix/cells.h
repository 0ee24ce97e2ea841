// The in-memory screen of the POSIX backend (cells.cpp), as the terminal
// renderer (terminal.cpp) draws it. Not for the programs' code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"

namespace PosixScreen {

// In cursor-shape byte 1: no cursor shown.
constexpr uint8_t CursorOffBit = 0x20;

// What the program put and where the cursor is.
struct ScreenCells {
  uint16_t Cell[ScreenRows][ScreenColumns];  // ch | attr << 8
  uint8_t CursorColumn;
  uint8_t CursorRow;
  uint8_t Shape[2];  // the cursor-shape bytes
  // Columns of each row put since the last flush (first > last: none), so
  // that a flush looks only at what was written.
  int DirtyFirst[ScreenRows];
  int DirtyLast[ScreenRows];
};
extern ScreenCells gCells;

void EnsureCells();
// Nothing put since the last flush.
void MarkClean();
int LastNonBlankRow();
// The final screen as text, into a fixed buffer so that a signal handler
// can write it too: in UTF-8, or as Glyphs() has it, each row cut to its
// first columns (a window that narrow would wrap the rest). Three bytes per
// cell at most, a line end per row.
constexpr size_t DumpBufferSize = ScreenRows * (ScreenColumns * 3 + 1);
extern char DumpBuffer[DumpBufferSize];
size_t DumpScreen(bool asUtf8, int columns = ScreenColumns);

}  // namespace PosixScreen
