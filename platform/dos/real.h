// Real-mode primitives of KOPPEL.EXE's DOS backend: interrupt calls with a
// register record, and memory outside the program's data segment (the
// program segment prefix, the environment, the BIOS data area, video
// memory). The data segment is DS = ES = SS; pointers passed in the
// registers are offsets in it.
#pragma once

#include <cstdint>

struct RealRegs {
  uint16_t AX, BX, CX, DX, SI, DI;
  uint16_t Flags;  // as the interrupt returned them
};

namespace RealFlag {
constexpr uint16_t Carry = 0x0001;
constexpr uint16_t Zero = 0x0040;
}  // namespace RealFlag

extern "C" {

// Set by the start code.
extern uint16_t PspSegment;

void RealInt21(RealRegs* regs);
void RealInt10(RealRegs* regs);
void RealInt16(RealRegs* regs);

uint8_t FarPeek(uint16_t segment, uint16_t offset);
uint16_t FarPeekWord(uint16_t segment, uint16_t offset);
void FarPoke(uint16_t segment, uint16_t offset, uint8_t value);
void FarPokeWord(uint16_t segment, uint16_t offset, uint16_t value);
uint16_t CodeSegment();
}

// Interrupt 21h with AH = function; the carry flag means failure, AX then
// holds the DOS error code.
inline bool Int21Failed(RealRegs& r) {
  RealInt21(&r);
  return (r.Flags & RealFlag::Carry) != 0;
}
