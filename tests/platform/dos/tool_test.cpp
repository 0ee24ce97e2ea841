// DOSTOOL.COM itself under DOSBox: the differential tests rest on its keys,
// its cursor-shape bytes and its screen dump, and on DOS leaving all three
// alone between two programs of a batch file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "machine.h"

namespace {

// A machine with DOSTOOL.COM in C:\BIN.
class Machine : public dt::Machine {
 public:
  Machine() { Install(dt::DosTool()); }
};

}  // namespace

TEST(DosToolTest, KeysWaitInTheBiosBufferAcrossProgramsInTheirOrder) {
  Machine m;
  RUN_MACHINE(m, {
                     "C:\\BIN\\DOSTOOL KEYS 2*1C0D 3B00 011B > C:\\OUT\\K1.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D1",
                     "C:\\BIN\\DOSTOOL READ 4 > C:\\OUT\\R1.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D2",
                     "C:\\BIN\\DOSTOOL KEYS 15*1C0D > C:\\OUT\\K2.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D3",
                     "C:\\BIN\\DOSTOOL KEYS 2*3B00 > C:\\OUT\\K3.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D4",
                     "C:\\BIN\\DOSTOOL READ 2 > C:\\OUT\\R2.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D5",
                 });
  EXPECT_EQ(m.Read("K1.TXT"), "KEYS 4 0\r\n");
  EXPECT_NE(m.Read("D1.STA").find("KEYS 4\r\n"), std::string::npos) << m.Read("D1.STA");
  EXPECT_EQ(m.Read("R1.TXT"), "KEY 1C0D\r\nKEY 1C0D\r\nKEY 3B00\r\nKEY 011B\r\n");
  EXPECT_NE(m.Read("D2.STA").find("KEYS 0\r\n"), std::string::npos) << m.Read("D2.STA");
  // The standard buffer holds 15 keys.
  EXPECT_EQ(m.Read("K2.TXT"), "KEYS 15 0\r\n");
  EXPECT_NE(m.Read("D3.STA").find("KEYS 15\r\nBUFFER 001E 003E\r\n"), std::string::npos)
      << m.Read("D3.STA");
  // Putting keys in first takes away those still waiting.
  EXPECT_EQ(m.Read("K3.TXT"), "KEYS 2 0\r\n");
  EXPECT_NE(m.Read("D4.STA").find("KEYS 2\r\n"), std::string::npos) << m.Read("D4.STA");
  EXPECT_EQ(m.Read("R2.TXT"), "KEY 3B00\r\nKEY 3B00\r\n");
  EXPECT_NE(m.Read("D5.STA").find("KEYS 0\r\n"), std::string::npos) << m.Read("D5.STA");
}

TEST(DosToolTest, ShapeBytesAndScreenAreWhatTheLastProgramLeft) {
  Machine m;
  RUN_MACHINE(m, {
                     "cls",
                     "echo HELLO DOS",
                     "C:\\BIN\\DOSTOOL SHAPE 0B 0C",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\S1",
                     "C:\\BIN\\DOSTOOL SHAPE 25 25",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\S2",
                 });
  std::string cells = m.Read("S1.SCR");
  ASSERT_EQ(cells.size(), 4000u);
  auto rows = dt::ScreenRows(cells);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], "HELLO DOS");
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(rows[r], "") << "row " << r + 1;
  EXPECT_EQ(cells[1], '\x07') << "the attribute byte of the first cell";
  EXPECT_EQ(m.Read("S1.STA"), "SHAPE 0B 0C\r\nCURSOR 0 1\r\nKEYS 0\r\nBUFFER 001E 003E\r\n");
  EXPECT_EQ(m.Read("S2.STA"), "SHAPE 25 25\r\nCURSOR 0 1\r\nKEYS 0\r\nBUFFER 001E 003E\r\n");
}

namespace {

// The "BUFFER start end" line of a state file.
std::string BufferLine(const std::string& state) {
  size_t at = state.find("BUFFER ");
  return at == std::string::npos ? "" : state.substr(at, state.find('\r', at) - at);
}

}  // namespace

// More keys than the standard buffer holds go into the tool's own buffer,
// which stays for the rest of the session and is used again.
TEST(DosToolTest, ManyKeysGoIntoALargerBufferThatStays) {
  Machine m;
  RUN_MACHINE(m, {
                     "C:\\BIN\\DOSTOOL KEYS 40*1C0D > C:\\OUT\\K1.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D1",
                     "C:\\BIN\\DOSTOOL READ 40 > C:\\OUT\\R1.TXT",
                     "C:\\BIN\\DOSTOOL KEYS 3*3B00 > C:\\OUT\\K2.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D2",
                     "C:\\BIN\\DOSTOOL KEYS 100*1C0D > C:\\OUT\\K3.TXT",
                     "C:\\BIN\\DOSTOOL DUMP C:\\OUT\\D3",
                     "C:\\BIN\\DOSTOOL KEYS 128*1C0D > C:\\OUT\\K4.TXT",
                     "if errorlevel 1 echo FULL> C:\\OUT\\K4.RC",
                 });
  EXPECT_EQ(m.Read("K1.TXT"), "KEYS 40 0\r\n");
  const std::string d1 = m.Read("D1.STA");
  EXPECT_NE(d1.find("KEYS 40\r\n"), std::string::npos) << d1;
  EXPECT_NE(BufferLine(d1), "");
  EXPECT_NE(BufferLine(d1), "BUFFER 001E 003E");
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "KEY 1C0D\r\n";
  EXPECT_EQ(m.Read("R1.TXT"), forty);
  EXPECT_EQ(m.Read("K2.TXT"), "KEYS 3 0\r\n");
  EXPECT_NE(m.Read("D2.STA").find("KEYS 3\r\n"), std::string::npos) << m.Read("D2.STA");
  EXPECT_EQ(BufferLine(m.Read("D2.STA")), BufferLine(d1));
  EXPECT_EQ(m.Read("K3.TXT"), "KEYS 100 0\r\n");
  EXPECT_NE(m.Read("D3.STA").find("KEYS 100\r\n"), std::string::npos) << m.Read("D3.STA");
  EXPECT_EQ(BufferLine(m.Read("D3.STA")), BufferLine(d1));
  // It holds 127 keys; one more is refused and said so.
  EXPECT_EQ(m.Read("K4.TXT"), "KEYS 127 1\r\n");
  EXPECT_EQ(m.Read("K4.RC"), "FULL\r\n");
}

// The vectors DOS puts back from a program's prefix when it ends, as the
// break tests compare them around a program's run.
TEST(DosToolTest, VecsShowsTheVectorsOfTheTerminationTheBreakAndTheCriticalError) {
  Machine m;
  RUN_MACHINE(m, {
                     "C:\\BIN\\DOSTOOL VECS > C:\\OUT\\V1.TXT",
                     "C:\\BIN\\DOSTOOL KEYS 1C0D > C:\\OUT\\K1.TXT",
                     "C:\\BIN\\DOSTOOL READ 1 > C:\\OUT\\R1.TXT",
                     "C:\\BIN\\DOSTOOL VECS > C:\\OUT\\V2.TXT",
                     "C:\\BIN\\DOSTOOL VECS MORE > C:\\OUT\\V3.TXT",
                     "if errorlevel 2 echo REFUSED> C:\\OUT\\V3.RC",
                 });
  const std::string v1 = m.Read("V1.TXT");
  EXPECT_TRUE(std::regex_match(v1, std::regex("VECS 22 [0-9A-F]{4}:[0-9A-F]{4} 23 [0-9A-F]{4}:[0-9A-F]{4} "
                                              "24 [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << v1;
  EXPECT_EQ(v1.find("0000:0000"), std::string::npos) << v1;
  EXPECT_EQ(m.Read("V2.TXT"), v1);
  EXPECT_EQ(m.Read("V3.TXT"), "");
  EXPECT_EQ(m.Read("V3.RC"), "REFUSED\r\n");
}
