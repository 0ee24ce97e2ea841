#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "fossil/reply.h"

namespace {

constexpr uint16_t IdOffset = 0x0318, IdSegment = 0x0191;

// Callers' register sets: the replies may depend on nothing but AH and CX.
FossilRegs Caller(uint8_t function, int pattern) {
  static const FossilRegs patterns[] = {
      {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0002},
      {0x00FF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0ED7},
      {0x005A, 0x1234, 0x0013, 0x0003, 0x5678, 0x9ABC, 0xDEF0, 0x1111, 0x2222, 0x0243},
      {0x0001, 0x8000, 0x01F4, 0x00FF, 0x0001, 0x7FFE, 0x8001, 0xB800, 0x0040, 0x7202},
  };
  FossilRegs r = patterns[pattern];
  r.AX = static_cast<uint16_t>(function << 8 | (r.AX & 0xFF));
  return r;
}
constexpr int PatternCount = 4;

struct Answer {
  FossilRegs Regs;
  uint16_t Count;
  std::array<uint8_t, 32> Stored;
};

Answer Ask(FossilRegs in) {
  Answer a;
  a.Regs = in;
  a.Stored.fill(0xEE);
  a.Count = AnswerFossilCall(a.Regs, a.Stored.data(), IdOffset, IdSegment);
  return a;
}

void ExpectSame(const FossilRegs& got, const FossilRegs& want) {
  EXPECT_EQ(got.AX, want.AX);
  EXPECT_EQ(got.BX, want.BX);
  EXPECT_EQ(got.CX, want.CX);
  EXPECT_EQ(got.DX, want.DX);
  EXPECT_EQ(got.SI, want.SI);
  EXPECT_EQ(got.DI, want.DI);
  EXPECT_EQ(got.BP, want.BP);
  EXPECT_EQ(got.DS, want.DS);
  EXPECT_EQ(got.ES, want.ES);
  EXPECT_EQ(got.Flags, want.Flags);
}

// The rows whose reply depends on the function number only. -1: the
// register keeps the caller's value.
struct Row {
  uint8_t Function;
  int32_t AX, BX, DX;
};

const Row FixedRows[] = {
    {0x00, 0xFFFF, -1, -1},     {0x01, 0x6080, -1, -1}, {0x02, 0xFFFF, -1, -1},
    {0x03, 0x6080, -1, -1},     {0x04, 0x1954, 0x051B, 0x270F},
    {0x05, 0xFFFF, -1, -1},     {0x06, 0xFFFF, -1, -1}, {0x07, 0x0108, -1, 0x0012},
    {0x08, 0xFFFF, -1, -1},     {0x09, 0xFFFF, -1, -1}, {0x0A, 0xFFFF, -1, -1},
    {0x0B, 0x0001, -1, -1},     {0x0C, 0xFFFF, -1, -1}, {0x0D, 0xFFFF, -1, -1},
    {0x0E, 0x0041, -1, -1},     {0x0F, 0xFFFF, -1, -1}, {0x10, 0x0003, -1, -1},
    {0x11, 0xFFFF, -1, -1},     {0x12, -1, -1, 0x0000}, {0x13, 0xFFFF, -1, -1},
    {0x14, 0xFFFF, -1, -1},     {0x15, 0xFFFF, -1, -1}, {0x16, 0xFFFF, -1, -1},
    {0x17, 0xFFFF, -1, -1},     {0x1A, 0xFFFF, -1, -1}, {0x7E, 0x1954, 0x0000, -1},
    {0x7F, 0x1954, 0x0000, -1},
};
// Their replies depend on CX and store into the caller's buffer.
const std::set<int> CountRows = {0x18, 0x19, 0x1B};

TEST(FossilReplyTest, FixedRowsChangeOnlyTheirRegisters) {
  for (const Row& row : FixedRows) {
    for (int p = 0; p < PatternCount; ++p) {
      SCOPED_TRACE(testing::Message() << "function " << std::hex << int(row.Function)
                                      << " pattern " << p);
      FossilRegs in = Caller(row.Function, p);
      FossilRegs want = in;
      if (row.AX >= 0) want.AX = static_cast<uint16_t>(row.AX);
      if (row.BX >= 0) want.BX = static_cast<uint16_t>(row.BX);
      if (row.DX >= 0) want.DX = static_cast<uint16_t>(row.DX);
      Answer a = Ask(in);
      ExpectSame(a.Regs, want);
      EXPECT_EQ(a.Count, 0);
      EXPECT_EQ(a.Stored[0], 0xEE);
    }
  }
}

TEST(FossilReplyTest, EveryOtherFunctionChangesNothing) {
  std::set<int> named = CountRows;
  for (const Row& row : FixedRows) named.insert(row.Function);
  int others = 0;
  for (int f = 0; f < 256; ++f) {
    if (named.count(f)) continue;
    ++others;
    for (int p = 0; p < PatternCount; ++p) {
      SCOPED_TRACE(testing::Message() << "function " << std::hex << f << " pattern " << p);
      FossilRegs in = Caller(static_cast<uint8_t>(f), p);
      Answer a = Ask(in);
      ExpectSame(a.Regs, in);
      EXPECT_EQ(a.Count, 0);
    }
  }
  EXPECT_EQ(others, 256 - 30);  // 1Ch..7Dh and 80h..FFh
}

TEST(FossilReplyTest, ReadCursorKeepsTheFunctionNumberInAH) {
  for (int p = 0; p < PatternCount; ++p) {
    FossilRegs in = Caller(0x12, p);
    in.DX = 0x1850;
    Answer a = Ask(in);
    EXPECT_EQ(a.Regs.AX, in.AX);
    EXPECT_EQ(a.Regs.AX >> 8, 0x12);
    EXPECT_EQ(a.Regs.DX, 0);
  }
}

struct CountCase {
  uint8_t Function;
  uint16_t CX;
  uint16_t AX;
  uint16_t Count;  // bytes stored at ES:DI
};

TEST(FossilReplyTest, BlockFunctionsFollowTheCount) {
  const CountCase cases[] = {
      {0x18, 0, 0, 0},       {0x18, 1, 1, 1},       {0x18, 500, 1, 1},
      {0x18, 0xFFFF, 1, 1},  {0x19, 0, 0, 0},       {0x19, 1, 1, 0},
      {0x19, 500, 500, 0},   {0x19, 0xFFFF, 0xFFFF, 0},
      {0x1B, 0, 0, 0},       {0x1B, 18, 0, 0},      {0x1B, 19, 19, 19},
      {0x1B, 20, 19, 19},    {0x1B, 0x8000, 19, 19},  // unsigned, not negative
      {0x1B, 0xFFFF, 19, 19},
  };
  for (const CountCase& c : cases) {
    for (int p = 0; p < PatternCount; ++p) {
      SCOPED_TRACE(testing::Message() << "function " << std::hex << int(c.Function) << " CX "
                                      << c.CX << " pattern " << p);
      FossilRegs in = Caller(c.Function, p);
      in.CX = c.CX;
      FossilRegs want = in;
      want.AX = c.AX;
      Answer a = Ask(in);
      ExpectSame(a.Regs, want);
      ASSERT_EQ(a.Count, c.Count);
      if (c.Function == 0x18 && c.Count == 1) {
        EXPECT_EQ(a.Stored[0], 0);
      }
      for (size_t i = c.Count; i < a.Stored.size(); ++i) EXPECT_EQ(a.Stored[i], 0xEE) << i;
    }
  }
}

TEST(FossilReplyTest, InformationBlockByteForByte) {
  FossilRegs in = Caller(0x1B, 0);
  in.CX = 19;
  uint8_t stored[19];
  ASSERT_EQ(AnswerFossilCall(in, stored, 0xA1B2, 0xC3D4), 19);
  const uint8_t want[19] = {
      19,   0,     // size
      5,           // FOSSIL revision
      1,           // driver revision
      0xB2, 0xA1,  // identification string: offset
      0xD4, 0xC3,  //   and segment
      0x00, 0x20,  // input buffer size
      0x00, 0x00,  //   free
      0x00, 0x20,  // output buffer size
      0x00, 0x00,  //   free
      79,   24,    // screen width and height
      0xFF,        // line setting
  };
  for (int i = 0; i < 19; ++i) EXPECT_EQ(stored[i], want[i]) << "offset " << i;

  uint8_t block[19];
  MakeInfoBlock(block, 0xA1B2, 0xC3D4);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(block[i], want[i]) << "offset " << i;
}

TEST(FossilReplyTest, IdentificationStringIsPlainAndZeroTerminated) {
  EXPECT_EQ(std::string(AttrappeIdString, sizeof AttrappeIdString),
            std::string("ATTRAPPE\0", 9));
}

}  // namespace
