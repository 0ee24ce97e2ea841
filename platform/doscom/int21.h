// Real-mode DOS services for the -m16 programs (.COM, tiny model:
// CS = DS = ES = SS). Implemented in int21.S; the program's entry is
// `extern "C" uint8_t DosMain()`, its result the exit code.
#pragma once

#include <cstdint>

// A full register set for issuing an interrupt.
struct DosRegs {
  uint16_t AX, BX, CX, DX, SI, DI, BP, DS, ES, Flags;
};

extern "C" {

uint8_t DosMain();

// Writes n bytes to a DOS handle (1 = standard output).
void DosWrite(uint16_t handle, const void* data, uint16_t n);
[[noreturn]] void DosExit(uint8_t code);
// Ends and keeps `paragraphs` from the program segment prefix on.
[[noreturn]] void DosKeep(uint8_t code, uint16_t paragraphs);
// An interrupt vector as segment << 16 | offset.
uint32_t DosGetVector(uint8_t number);
void DosSetVector(uint8_t number, uint32_t vector);
// Gives the environment block back and clears its segment in the prefix.
void DosFreeEnvironment();
// The program segment prefix's segment (= CS).
uint16_t DosCodeSegment();

// Interrupt 14h with every register of regs loaded (the arithmetic and
// direction flags from regs.Flags, the interrupt flag kept) and every
// register read back, regs.Flags as the interrupt returned them. Returns
// the flags the call was made with.
uint16_t DosCallInt14(DosRegs* regs);

// Resizes the memory block at segment to paragraphs; 0 or a DOS error.
uint16_t DosResizeBlock(uint16_t segment, uint16_t paragraphs);
// The largest block DOS could give now, in paragraphs.
uint16_t DosLargestFreeBlock();
// The segment of the first memory control block.
uint16_t DosFirstMcb();

// Reads a byte or a word at segment:offset.
uint8_t DosPeekByte(uint16_t segment, uint16_t offset);
uint16_t DosPeekWord(uint16_t segment, uint16_t offset);

}
