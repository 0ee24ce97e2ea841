// The 80x25 text screen of a POSIX host, kept in memory: what the program
// put, the cursor, and what changed since the last flush. On anything but
// a terminal it is written out as text when the process ends.
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/posix/cells.h"
#include "platform/posix/cp437.h"
#include "platform/posix/glyphs.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/keys.h"
#include "platform/posix/terminal.h"
#include "platform/services.h"

namespace PosixScreen {

namespace {

constexpr uint8_t StartAttr = 7;  // light grey on black
constexpr uint16_t BlankCell = ' ' | (StartAttr << 8);
// BIOS values for a colour adapter's underline cursor: end 7, start 6.
constexpr uint8_t StartShape[2] = {7, 6};

bool CellsReady = false;

bool IsBlank(uint16_t cell) {
  uint8_t ch = cell & 0xFF;
  return ch == ' ' || ch == 0 || ch == 0xFF;
}

}  // namespace

ScreenCells gCells = {{}, 0, 0, {StartShape[0], StartShape[1]}, {}, {}};

void EnsureCells() {
  if (CellsReady) return;
  for (int row = 0; row < ScreenRows; ++row) {
    for (auto& cell : gCells.Cell[row]) cell = BlankCell;
    gCells.DirtyFirst[row] = ScreenColumns;
    gCells.DirtyLast[row] = -1;
  }
  CellsReady = true;
}

void MarkClean() {
  for (int row = 0; row < ScreenRows; ++row) {
    gCells.DirtyFirst[row] = ScreenColumns;
    gCells.DirtyLast[row] = -1;
  }
}

int LastNonBlankRow() {
  for (int row = ScreenRows - 1; row >= 0; --row)
    for (int c = 0; c < ScreenColumns; ++c)
      if (!IsBlank(gCells.Cell[row][c])) return row;
  return -1;
}

char DumpBuffer[DumpBufferSize];

size_t DumpScreen(bool asUtf8, int columns) {
  EnsureCells();
  if (columns > ScreenColumns) columns = ScreenColumns;
  const GlyphCodes& codes = Glyphs();
  size_t n = 0;
  int ends[ScreenRows];
  int last = -1;
  for (int row = 0; row < ScreenRows; ++row) {
    int end = columns;
    while (end > 0 && IsBlank(gCells.Cell[row][end - 1])) --end;
    ends[row] = end;
    if (end > 0) last = row;
  }
  for (int row = 0; row <= last; ++row) {
    for (int c = 0; c < ends[row]; ++c) {
      uint8_t ch = gCells.Cell[row][c] & 0xFF;
      if (ch == 0xFF) ch = ' ';
      if (asUtf8) {
        n += Cp437::EncodeUtf8(Cp437::Glyph(ch), DumpBuffer + n);
        continue;
      }
      for (uint8_t k = 0; k < codes.Len[ch]; ++k) DumpBuffer[n++] = codes.Bytes[ch][k];
    }
    DumpBuffer[n++] = '\n';
  }
  return n;
}

}  // namespace PosixScreen

using namespace PosixScreen;

// --- Screen --------------------------------------------------------------

void ScreenInit() { EnsureCells(); }

uint8_t ScreenStartAttr() { return StartAttr; }

void ScreenPut(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr) {
  EnsureCells();
  if (column >= ScreenColumns || row >= ScreenRows) return;
  uint16_t cell = static_cast<uint16_t>(ch | (attr << 8));
  if (gCells.Cell[row][column] == cell) return;
  gCells.Cell[row][column] = cell;
  if (column < gCells.DirtyFirst[row]) gCells.DirtyFirst[row] = column;
  if (column > gCells.DirtyLast[row]) gCells.DirtyLast[row] = column;
}

// A log line scrolls its window: in place, without a call per cell.
void ScreenScrollUp(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr) {
  EnsureCells();
  if (left > right || top > bottom || right >= ScreenColumns || bottom >= ScreenRows) return;
  const uint16_t blank = static_cast<uint16_t>(' ' | (attr << 8));
  for (int row = top; row <= bottom; ++row) {
    uint16_t* to = gCells.Cell[row];
    const uint16_t* from = row < bottom ? gCells.Cell[row + 1] : nullptr;
    for (int c = left; c <= right; ++c) {
      const uint16_t cell = from ? from[c] : blank;
      if (to[c] == cell) continue;
      to[c] = cell;
      if (c < gCells.DirtyFirst[row]) gCells.DirtyFirst[row] = c;
      if (c > gCells.DirtyLast[row]) gCells.DirtyLast[row] = c;
    }
  }
}

uint16_t ScreenGet(uint8_t column, uint8_t row) {
  EnsureCells();
  if (column >= ScreenColumns || row >= ScreenRows) return BlankCell;
  return gCells.Cell[row][column];
}

void ScreenSetCursor(uint8_t column, uint8_t row) {
  gCells.CursorColumn = column < ScreenColumns ? column : ScreenColumns - 1;
  gCells.CursorRow = row < ScreenRows ? row : ScreenRows - 1;
}

uint8_t CursorShapeByte(uint8_t index) { return gCells.Shape[index & 1]; }
void SetCursorShapeByte(uint8_t index, uint8_t value) { gCells.Shape[index & 1] = value; }

// --- Test hooks ------------------------------------------------------------

void HostScreenReset() {
  ConsoleForget();
  CellsReady = false;
  EnsureCells();
  gCells.CursorColumn = gCells.CursorRow = 0;
  gCells.Shape[0] = StartShape[0];
  gCells.Shape[1] = StartShape[1];
  PosixScreen::ResetKeys();
  PosixScreen::ResetTerminal();
}

// The hooks that read the screen see what a drawing kept back would put.
std::string HostScreenText(int column, int row, int count) {
  ConsoleCatchUp();
  std::string s;
  for (int c = column; c < column + count; ++c)
    s.push_back(static_cast<char>(ScreenGet(static_cast<uint8_t>(c - 1), static_cast<uint8_t>(row - 1)) & 0xFF));
  return s;
}

std::string HostScreenRow(int row) { return HostScreenText(1, row, ScreenColumns); }

uint8_t HostScreenAttr(int column, int row) {
  ConsoleCatchUp();
  return static_cast<uint8_t>(ScreenGet(static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1)) >> 8);
}

void HostScreenCursor(int& column, int& row) {
  ConsoleCatchUp();
  column = gCells.CursorColumn + 1;
  row = gCells.CursorRow + 1;
}

bool HostCursorVisible() { return (gCells.Shape[1] & CursorOffBit) == 0; }

std::string HostScreenDump() {
  ConsoleCatchUp();
  return std::string(DumpBuffer, DumpScreen(true));
}
