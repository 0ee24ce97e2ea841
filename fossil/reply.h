// ATTRAPPE's answers on interrupt 14h: the FOSSIL calling convention with
// fixed replies. The same code is the resident handler's body in the DOS
// program, so nothing here may read data: there the data segment is the
// caller's stack.
#pragma once

#include <cstdint>

// The caller's registers at an interrupt 14h call, and what goes back.
struct FossilRegs {
  uint16_t AX, BX, CX, DX, SI, DI, BP, DS, ES, Flags;
};

constexpr uint16_t FossilSignature = 0x1954;  // AX of function 04h
constexpr uint16_t AttrappeMark = 9999;       // DX of function 04h
constexpr uint16_t InfoBlockSize = 19;

// "ATTRAPPE" and a zero byte; the far pointer of the information block
// leads here, so it stays resident.
extern const char AttrappeIdString[9];

// Builds the 19-byte driver information block; idOffset:idSegment is where
// the resident identification string lies.
void MakeInfoBlock(uint8_t* block, uint16_t idOffset, uint16_t idSegment);

// Answers one call: changes regs as the function in AH replies, puts the
// bytes meant for the caller's buffer at ES:DI into stored (room for
// InfoBlockSize bytes) and returns how many there are.
uint16_t AnswerFossilCall(FossilRegs& regs, uint8_t* stored, uint16_t idOffset,
                          uint16_t idSegment);
