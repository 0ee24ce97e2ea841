// PROBE.COM, the tests' look into DOS:
//   PROBE MEM  the largest free block and the memory control blocks
//   PROBE VEC  the interrupt 14h vector and the reply to function 04h
//   PROBE ALL  interrupt 14h for every function number with several
//              register patterns: what went in, what came back, the buffer
// Everything in hexadecimal, one record a line, on standard output.
#include "platform/doscom/int21.h"

namespace {

char Line[300];
uint16_t LineLen;

void Put(char c) {
  if (LineLen < sizeof Line) Line[LineLen++] = c;
}
void Put(const char* s) {
  while (*s) Put(*s++);
}
void Hex(uint16_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) Put("0123456789ABCDEF"[(v >> (4 * i)) & 15]);
}
void Word(uint16_t v) {
  Put(' ');
  Hex(v, 4);
}
void EndLine() {
  Put("\r\n");
  Int21Write(1, Line, LineLen);
  LineLen = 0;
}

void Regs(const IntRegs& r) {
  Word(r.AX); Word(r.BX); Word(r.CX); Word(r.DX); Word(r.SI);
  Word(r.DI); Word(r.BP); Word(r.DS); Word(r.ES); Word(r.Flags);
}

uint16_t Offset(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

void Memory() {
  uint16_t psp = ProgramSegment();
  // A .COM program owns all memory; keep 64 KB, the rest is what is free.
  Int21ResizeBlock(psp, 0x1000);
  Put("FREE"); Word(Int21LargestFreeBlock()); EndLine();
  Put("SELF"); Word(psp); EndLine();
  uint16_t mcb = Int21FirstMcb();
  for (int n = 0; n < 100; ++n) {
    uint8_t kind = PeekByte(mcb, 0);
    uint16_t owner = PeekWord(mcb, 1), size = PeekWord(mcb, 3);
    Put("MCB"); Word(mcb); Word(owner); Word(size); Put(' ');
    for (uint16_t i = 8; i < 16; ++i) {
      uint8_t c = PeekByte(mcb, i);
      if (c == 0) break;
      Put(c > ' ' && c < 127 ? static_cast<char>(c) : '.');
    }
    EndLine();
    if (kind != 'M') break;
    mcb = static_cast<uint16_t>(mcb + size + 1);
  }
}

void Vector() {
  uint32_t v = Int21GetVector(0x14);
  Put("VEC"); Word(static_cast<uint16_t>(v >> 16)); Word(static_cast<uint16_t>(v)); EndLine();
  IntRegs r = {};
  r.AX = 0x0400;
  r.DS = r.ES = ProgramSegment();
  Int14Call(&r);
  Put("R04"); Regs(r); EndLine();
}

// The caller's buffer lies in Area from AreaLead on; the bytes around it
// show that nothing is stored beyond what the reply names.
constexpr uint16_t AreaLead = 8, AreaSize = 48;
uint8_t Area[AreaSize];

struct Pattern {
  uint8_t AL;
  uint16_t BX, CX, DX, SI, BP;
  int16_t DataSegment;  // DS relative to our segment, or absolute (< 0)
  uint16_t AbsoluteDS;
  uint16_t Flags;
};

constexpr uint16_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080,
                   DF = 0x400, OF = 0x800;

const Pattern Patterns[] = {
    {0x00, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0, 0, 0},
    {0xFF, 0xFFFF, 0x0001, 0x0001, 0xFFFF, 0xFFFF, -1, 0x0000, CF},
    {0x5A, 0x1234, 0x0012, 0x0002, 0x5678, 0x9ABC, -1, 0xFFFF, ZF},
    {0xA5, 0x8000, 0x0013, 0x0003, 0x0001, 0x0001, -1, 0x1234, CF | ZF},
    {0x01, 0x00FF, 0x0014, 0x00FF, 0x8000, 0x8000, 0, 0, DF | SF},
    {0x80, 0x7FFF, 0x01F4, 0xFFFF, 0x4321, 0x1111, -1, 0x0040, OF | AF | PF | CF},
    {0x7F, 0xAAAA, 0x8000, 0x1234, 0x5555, 0x2222, -1, 0xB800, ZF | SF | DF},
    {0x33, 0x5555, 0xFFFF, 0x0100, 0xAAAA, 0x3333, 1, 0, CF | PF | AF | ZF | SF | DF | OF},
};

void Everything() {
  uint16_t cs = ProgramSegment();
  uint32_t v = Int21GetVector(0x14);
  Put("VEC"); Word(static_cast<uint16_t>(v >> 16)); Word(static_cast<uint16_t>(v)); EndLine();
  for (uint16_t f = 0; f < 256; ++f) {
    for (uint16_t p = 0; p < sizeof Patterns / sizeof Patterns[0]; ++p) {
      const Pattern& pat = Patterns[p];
      for (uint16_t i = 0; i < AreaSize; ++i) Area[i] = static_cast<uint8_t>(0xA0 + i);
      // The same buffer through different segments.
      uint16_t shift = p % 4;
      IntRegs r;
      r.AX = static_cast<uint16_t>(f << 8 | pat.AL);
      r.BX = pat.BX;
      r.CX = pat.CX;
      r.DX = pat.DX;
      r.SI = pat.SI;
      r.ES = static_cast<uint16_t>(cs + 4 * shift);
      r.DI = static_cast<uint16_t>(Offset(Area) + AreaLead - 64 * shift);
      r.BP = pat.BP;
      r.DS = pat.DataSegment < 0 ? pat.AbsoluteDS : static_cast<uint16_t>(cs + pat.DataSegment);
      r.Flags = pat.Flags;
      IntRegs in = r;
      in.Flags = Int14Call(&r);
      Put("C"); Put(' '); Hex(f, 2); Put(' '); Hex(p, 1);
      Put(" I"); Regs(in);
      Put(" O"); Regs(r);
      Put(" B ");
      for (uint16_t i = 0; i < AreaSize; ++i) Hex(Area[i], 2);
      EndLine();
    }
  }
  // Where the information block's far pointer leads.
  IntRegs r = {};
  r.AX = 0x1B00;
  r.CX = 19;
  r.ES = cs;
  r.DI = Offset(Area);
  r.DS = cs;
  Int14Call(&r);
  uint16_t off = static_cast<uint16_t>(Area[4] | Area[5] << 8);
  uint16_t seg = static_cast<uint16_t>(Area[6] | Area[7] << 8);
  Put("ID"); Word(seg); Word(off); Put(' ');
  for (uint16_t i = 0; i < 9; ++i) Hex(PeekByte(seg, static_cast<uint16_t>(off + i)), 2);
  EndLine();
}

bool Argument(const char* word) {
  uint16_t psp = ProgramSegment();
  uint8_t n = PeekByte(psp, 0x80);
  uint16_t i = 0;
  while (i < n && PeekByte(psp, static_cast<uint16_t>(0x81 + i)) == ' ') ++i;
  for (; *word; ++word, ++i)
    if (i >= n || (PeekByte(psp, static_cast<uint16_t>(0x81 + i)) & 0xDF) != *word) return false;
  return true;
}

}  // namespace

extern "C" uint8_t DosMain() {
  if (Argument("MEM"))
    Memory();
  else if (Argument("VEC"))
    Vector();
  else if (Argument("ALL"))
    Everything();
  else
    return 1;
  Put("END");
  EndLine();
  return 0;
}
