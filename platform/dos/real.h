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

// Functions written in assembly take their arguments from the stack and
// leave them there for the caller, whatever convention the compiled code
// uses among itself.
#define DOS16_ASM __attribute__((cdecl, regparm(0)))

extern "C" {

// Set by the start code.
extern uint16_t PspSegment;

DOS16_ASM void RealInt21(RealRegs* regs);
DOS16_ASM void RealInt10(RealRegs* regs);
DOS16_ASM void RealInt16(RealRegs* regs);
DOS16_ASM void RealInt2F(RealRegs* regs);
DOS16_ASM void GiveTimeSlice();

DOS16_ASM uint8_t FarPeek(uint16_t segment, uint16_t offset);
DOS16_ASM uint16_t FarPeekWord(uint16_t segment, uint16_t offset);
DOS16_ASM void FarPoke(uint16_t segment, uint16_t offset, uint8_t value);
DOS16_ASM void FarPokeWord(uint16_t segment, uint16_t offset, uint16_t value);
DOS16_ASM uint16_t CodeSegment();
}

// Interrupt 21h with AH = function; the carry flag means failure, AX then
// holds the DOS error code.
inline bool Int21Failed(RealRegs& r) {
  RealInt21(&r);
  return (r.Flags & RealFlag::Carry) != 0;
}
