#include "fossil/reply.h"

extern const char AttrappeIdString[9] = "ATTRAPPE";

namespace {

constexpr uint16_t Failed = 0xFFFF;     // "not done" in the FOSSIL replies
constexpr uint16_t PortStatus = 0x6080;  // room, output empty, carrier

// Word stores by bytes: the block is little-endian on every host.
inline void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void MakeInfoBlock(uint8_t* block, uint16_t idOffset, uint16_t idSegment) {
  PutWord(block + 0, InfoBlockSize);
  block[2] = 5;  // FOSSIL revision followed
  block[3] = 1;  // driver revision
  PutWord(block + 4, idOffset);
  PutWord(block + 6, idSegment);
  PutWord(block + 8, 0x2000);   // input buffer size
  PutWord(block + 10, 0);       // free in it
  PutWord(block + 12, 0x2000);  // output buffer size
  PutWord(block + 14, 0);       // free in it
  block[16] = 79;               // screen width
  block[17] = 24;               // screen height
  block[18] = 0xFF;             // line setting, every bit
}

uint16_t AnswerFossilCall(FossilRegs& regs, uint8_t* stored, uint16_t idOffset,
                          uint16_t idSegment) {
  switch (regs.AX >> 8) {
    case 0x00: case 0x02: case 0x05: case 0x06: case 0x08: case 0x09:
    case 0x0A: case 0x0C: case 0x0D: case 0x0F: case 0x11: case 0x13:
    case 0x14: case 0x15: case 0x16: case 0x17: case 0x1A:
      regs.AX = Failed;
      return 0;
    case 0x01: case 0x03:
      regs.AX = PortStatus;
      return 0;
    case 0x04:
      regs.AX = FossilSignature;
      regs.BX = 0x051B;  // revision 5, highest function 1Bh
      regs.DX = AttrappeMark;
      return 0;
    case 0x07:
      regs.AX = 0x0108;
      regs.DX = 18;
      return 0;
    case 0x0B:
      regs.AX = 1;
      return 0;
    case 0x0E:
      regs.AX = 0x41;
      return 0;
    case 0x10:
      regs.AX = 3;
      return 0;
    case 0x12:
      regs.DX = 0;
      return 0;
    case 0x18:
      // One zero byte is read, but only where the caller offers room.
      if (regs.CX == 0) {
        regs.AX = 0;
        return 0;
      }
      stored[0] = 0;
      regs.AX = 1;
      return 1;
    case 0x19:
      regs.AX = regs.CX;
      return 0;
    case 0x1B:
      if (regs.CX < InfoBlockSize) {
        regs.AX = 0;
        return 0;
      }
      MakeInfoBlock(stored, idOffset, idSegment);
      regs.AX = InfoBlockSize;
      return InfoBlockSize;
    case 0x7E: case 0x7F:
      regs.AX = FossilSignature;
      regs.BX = 0;
      return 0;
    default:
      return 0;
  }
}
