// The colour text screen of KOPPEL.EXE in video memory, the hardware
// cursor by the BIOS, the keyboard by interrupt 16h and the BIOS data
// area's cursor-shape bytes.
#include "platform/dos/breaks.h"
#include "platform/dos/real.h"
#include "platform/services.h"

namespace {

constexpr uint16_t BiosData = 0x40;
constexpr uint16_t VideoModeAt = 0x49;
constexpr uint16_t CursorShapeAt = 0x60;

uint16_t VideoSegment = 0xB800;
uint8_t StartAttr = 0x07;
// The scan code of an extended key, handed out by the next read.
uint8_t PendingScan = 0;
bool ScanPending = false;
// The cursor the program asked for and the one the BIOS was given: the
// BIOS call waits for a moment the cursor counts (a copy flushes twice a
// block, and the run hides the cursor anyway).
uint16_t CursorWanted = 0;
uint16_t CursorPlaced = 0xFFFF;

uint16_t CellOffset(uint8_t column, uint8_t row) {
  return static_cast<uint16_t>((row * ScreenColumns + column) * 2);
}

}  // namespace

void ScreenInit() {
  ServiceStart();
  // Mode 7 is the monochrome adapter; every other text mode is in colour.
  VideoSegment = FarPeek(BiosData, VideoModeAt) == 7 ? 0xB000 : 0xB800;
  RealRegs r{};
  r.AX = 0x0800;  // the character and colour at the cursor, page 0
  RealInt10(&r);
  StartAttr = static_cast<uint8_t>(r.AX >> 8);
}

uint8_t ScreenStartAttr() {
  ServiceStart();
  return StartAttr;
}

void ScreenPut(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr) {
  ServiceStart();
  if (column >= ScreenColumns || row >= ScreenRows) return;
  FarPokeWord(VideoSegment, CellOffset(column, row), static_cast<uint16_t>(ch | attr << 8));
}

uint16_t ScreenGet(uint8_t column, uint8_t row) {
  ServiceStart();
  if (column >= ScreenColumns || row >= ScreenRows) return 0;
  return FarPeekWord(VideoSegment, CellOffset(column, row));
}

void ScreenScrollUp(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t attr) {
  for (uint8_t row = top; row < bottom; ++row) {
    for (uint8_t c = left; c <= right; ++c) {
      uint16_t cell = ScreenGet(c, row + 1);
      ScreenPut(c, row, static_cast<uint8_t>(cell & 0xFF), static_cast<uint8_t>(cell >> 8));
    }
  }
  for (uint16_t c = left; c <= right; ++c) ScreenPut(static_cast<uint8_t>(c), bottom, ' ', attr);
}

void ScreenSetCursor(uint8_t column, uint8_t row) {
  ServiceStart();
  CursorWanted = static_cast<uint16_t>(row << 8 | column);
}

void PlaceCursor() {
  if (CursorWanted == CursorPlaced) return;
  RealRegs r{};
  r.AX = 0x0200;
  r.BX = 0;
  r.DX = CursorWanted;
  RealInt10(&r);
  CursorPlaced = CursorWanted;
}

// Video memory is the screen: only the cursor may wait to be shown.
bool ScreenFlush() {
  ServiceStart();
  return true;
}

bool ScreenDrawn() { return true; }

bool ScreenShow() {
  ServiceStart();
  PlaceCursor();
  return true;
}

// A break key waiting is taken out and handed over; the check then looks
// again.
bool KeyWaiting() {
  ServiceStart();
  PlaceCursor();
  if (ScanPending) return true;
  for (;;) {
    RealRegs r{};
    r.AX = 0x0100;
    RealInt16(&r);
    if ((r.Flags & RealFlag::Zero) != 0) return false;
    if (!BreakKey(r.AX) || !BreakKeysAreBreaks()) return true;
    RealRegs take{};
    take.AX = 0x0000;  // read: out of the buffer
    RealInt16(&take);
    HandOverBreakKey();
  }
}

// One time slice given away, however long the wait was asked to be: the
// caller looks at its clock between two waits.
bool WaitForKey(uint8_t) {
  if (KeyWaiting()) return true;
  GiveTimeSlice();
  return KeyWaiting();
}

void DosIdle(uint8_t) {
  ServiceStart();
  GiveTimeSlice();
}

// An extended key comes as 0 and then its scan code. A break key read is
// handed over, and the read waits for the next key.
uint8_t ReadKeyCode() {
  ServiceStart();
  PlaceCursor();
  if (ScanPending) {
    ScanPending = false;
    return PendingScan;
  }
  RealRegs r;
  for (;;) {
    r = RealRegs{};
    RealInt16(&r);
    if (!BreakKey(r.AX) || !BreakKeysAreBreaks()) break;
    HandOverBreakKey();
  }
  uint8_t ch = static_cast<uint8_t>(r.AX);
  if (ch == 0) {
    PendingScan = static_cast<uint8_t>(r.AX >> 8);
    ScanPending = true;
  }
  return ch;
}

uint8_t CursorShapeByte(uint8_t index) {
  ServiceStart();
  return FarPeek(BiosData, static_cast<uint16_t>(CursorShapeAt + (index & 1)));
}

void SetCursorShapeByte(uint8_t index, uint8_t value) {
  ServiceStart();
  FarPoke(BiosData, static_cast<uint16_t>(CursorShapeAt + (index & 1)), value);
}
