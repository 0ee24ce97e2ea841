// Real-mode DOS calls for the -m16 .COM programs (tiny model: CS = DS =
// ES = SS). Implemented in int21.S; the program's entry is
// `extern "C" uint8_t DosMain()`, its result the exit code. Named after
// the interrupt they issue, so that none is taken for one of the services
// of platform/services.h.
#pragma once

#include <cstdint>

// A full register set for issuing an interrupt.
struct IntRegs {
  uint16_t AX, BX, CX, DX, SI, DI, BP, DS, ES, Flags;
};

extern "C" {

uint8_t DosMain();

// Writes n bytes to a DOS handle (1 = standard output).
void Int21Write(uint16_t handle, const void* data, uint16_t n);
[[noreturn]] void Int21Exit(uint8_t code);
// Ends and keeps `paragraphs` from the program segment prefix on.
[[noreturn]] void Int21Keep(uint8_t code, uint16_t paragraphs);
// An interrupt vector as segment << 16 | offset.
uint32_t Int21GetVector(uint8_t number);
void Int21SetVector(uint8_t number, uint32_t vector);
// Gives the environment block back and clears its segment in the prefix.
void Int21FreeEnvironment();
// The program segment prefix's segment (= CS).
uint16_t ProgramSegment();

// Interrupt 14h with every register of regs loaded (the arithmetic and
// direction flags from regs.Flags, the interrupt flag kept) and every
// register read back, regs.Flags as the interrupt returned them. Returns
// the flags the call was made with.
uint16_t Int14Call(IntRegs* regs);

// Resizes the memory block at segment to paragraphs; 0 or a DOS error.
uint16_t Int21ResizeBlock(uint16_t segment, uint16_t paragraphs);
// The largest block DOS could give now, in paragraphs.
uint16_t Int21LargestFreeBlock();
// The segment of the first memory control block.
uint16_t Int21FirstMcb();

// Reads a byte or a word at segment:offset.
uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);

}
