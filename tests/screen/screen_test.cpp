#include <gtest/gtest.h>

#include <string>

#include "gateway/screen/screen.h"
#include "platform/console.h"
#include "platform/services.h"

namespace {

// The characters of one screen row (1-based), from column from, n cells.
std::string Row(int row, int from, int n) {
  std::string s;
  for (int c = from; c < from + n; ++c)
    s.push_back(static_cast<char>(ScreenGet(static_cast<uint8_t>(c - 1), static_cast<uint8_t>(row - 1)) & 0xFF));
  return s;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleInit();
    SetWholeScreenWindow();
    SetTextAttr(0x07);
    ClearWindow();
  }
};

TEST_F(ScreenTest, WriteAtPlacesTextRelativeToTheWindow) {
  WriteAt(10, 18, "VERSAND");
  EXPECT_EQ(Row(18, 10, 7), "VERSAND");
  SetLogWindow();
  SetTextAttr(0x1E);
  WriteAt(2, 3, "ab");
  EXPECT_EQ(Row(12, 10, 2), "ab");
  EXPECT_EQ(ScreenGet(9, 11) >> 8, 0x1E);
}

TEST_F(ScreenTest, WriteAtOutsideTheWindowWritesAtTheCursor) {
  SetLogWindow();
  GotoXY(3, 2);
  WriteAt(77, 1, "xy");  // column 77 lies outside the 62 columns
  EXPECT_EQ(Row(11, 11, 2), "xy");
  EXPECT_EQ(Row(10, 9, 62), std::string(62, ' '));
}

TEST_F(ScreenTest, WriteAtWrapsAndScrollsWithinTheWindow) {
  SetLogWindow();
  WriteAt(60, 7, "12345");  // three cells left on the last row
  EXPECT_EQ(Row(15, 68, 3), "123");
  EXPECT_EQ(Row(16, 9, 2), "45");
}

TEST_F(ScreenTest, WriteHexWordGivesFourUpperCaseDigits) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "0000"}, {10, "000A"}, {0x1A2B, "1A2B"}, {0xBEEF, "BEEF"}, {65535, "FFFF"}};
  for (const auto& c : cases) {
    GotoXY(1, 3);
    WriteHexWord(c.first);
    EXPECT_EQ(Row(3, 1, 5), std::string(c.second) + " ") << c.first;
    EXPECT_EQ(WhereX(), 5);
  }
}

TEST_F(ScreenTest, CursorShapeIsSavedHiddenAndRestoredExactly) {
  const std::pair<uint8_t, uint8_t> shapes[] = {{7, 6}, {0x0D, 0x0C}, {0, 0xFF}};
  for (const auto& s : shapes) {
    SetCursorShapeByte(0, s.first);
    SetCursorShapeByte(1, s.second);
    SaveCursorShape();
    SetCursorShape();
    EXPECT_EQ(CursorShapeByte(0), 37);
    EXPECT_EQ(CursorShapeByte(1), 37);
    RestoreCursorShape();
    EXPECT_EQ(CursorShapeByte(0), s.first);
    EXPECT_EQ(CursorShapeByte(1), s.second);
  }
}

TEST_F(ScreenTest, LogWindowIsTheFramesInnerArea) {
  SetLogWindow();
  WindowRect r = CurrentWindow();
  EXPECT_EQ(r.Left, 9);
  EXPECT_EQ(r.Top, 10);
  EXPECT_EQ(r.Right, 70);
  EXPECT_EQ(r.Bottom, 16);
  SetWholeScreenWindow();
  r = CurrentWindow();
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Top, 1);
  EXPECT_EQ(r.Right, 80);
  EXPECT_EQ(r.Bottom, 25);
}

}  // namespace
