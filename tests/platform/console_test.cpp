// The text-window console: wrap, scroll, line ends, windows and the cursor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/services.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostScreenReset();
    HostKeysAtEnd(true);
    ConsoleInit();
  }
  void TearDown() override { HostScreenReset(); }

  // Fills the whole screen with 'x' in colour 7, then sets colour attr.
  static void FillScreen(uint8_t attr) {
    for (uint8_t r = 0; r < ScreenRows; ++r)
      for (uint8_t c = 0; c < ScreenColumns; ++c) ScreenPut(c, r, 'x', 7);
    SetTextAttr(attr);
  }
};

TEST_F(ConsoleTest, StartsWithTheWholeScreenInTheStartColour) {
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  EXPECT_EQ(TextAttr(), ScreenStartAttr());
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, WrapsAfterTheWindowsLastColumn) {
  FillScreen(0x1E);
  Window(10, 5, 14, 7);  // 5 columns, 3 rows
  ConsoleWrite("abcde");
  // The cursor leaves the last column at once, as the Pascal console does.
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
  ConsoleWrite("fg");
  EXPECT_EQ(HostScreenText(9, 5, 7), "xabcdex");
  EXPECT_EQ(HostScreenText(9, 6, 7), "xfgxxxx");
  EXPECT_EQ(HostScreenAttr(14, 5), 0x1E);
  EXPECT_EQ(HostScreenAttr(15, 5), 7);
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, ScrollsOnlyTheWindowAndClearsTheNewRowInTheCurrentColour) {
  FillScreen(0x1E);
  Window(10, 5, 14, 7);
  ClearWindow();
  ConsoleWriteLine("1");
  ConsoleWriteLine("2");
  ConsoleWriteLine("3");  // its line end scrolls
  SetTextAttr(0x4F);
  ConsoleWrite("4");
  EXPECT_EQ(HostScreenText(9, 4, 7), "xxxxxxx");
  EXPECT_EQ(HostScreenText(9, 5, 7), "x2    x");
  EXPECT_EQ(HostScreenText(9, 6, 7), "x3    x");
  EXPECT_EQ(HostScreenText(9, 7, 7), "x4    x");
  EXPECT_EQ(HostScreenText(9, 8, 7), "xxxxxxx");
  EXPECT_EQ(HostScreenAttr(10, 7), 0x4F);   // written after the scroll
  EXPECT_EQ(HostScreenAttr(11, 7), 0x1E);   // cleared by the scroll
  EXPECT_EQ(HostScreenAttr(11, 6), 0x1E);   // moved up with its row
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(ConsoleTest, CharacterInTheLastCellScrollsTheWindow) {
  Window(1, 1, 3, 2);
  ConsoleWrite("abcdef");  // the f fills the last cell, then the cursor wraps
  EXPECT_EQ(HostScreenText(1, 1, 3), "def");
  EXPECT_EQ(HostScreenText(1, 2, 3), "   ");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, LineEnds) {
  struct Case {
    const char* first;
    const char* second;
    int rowOfB;
  } cases[] = {
      {"a\r\nb", "", 2}, {"a\rb", "", 2},   {"a\nb", "", 2},
      {"a\n\rb", "", 3}, {"a\r", "\nb", 2},  // CR and LF in two writes are one line end
      {"a\r\n\r\nb", "", 3},
  };
  for (const Case& c : cases) {
    HostScreenReset();
    ConsoleInit();
    ConsoleWrite(c.first);
    ConsoleWrite(c.second);
    SCOPED_TRACE(std::string(c.first) + "|" + c.second);
    EXPECT_EQ(HostScreenText(1, 1, 2), "a ");
    EXPECT_EQ(HostScreenText(1, c.rowOfB, 2), "b ");
    EXPECT_EQ(WhereY(), c.rowOfB);
    EXPECT_EQ(WhereX(), 2);
  }
}

TEST_F(ConsoleTest, LineEndAtTheBottomOfTheWholeScreenScrollsIt) {
  GotoXY(1, 25);
  ConsoleWrite("last");
  ConsoleNewLine();
  EXPECT_EQ(HostScreenText(1, 24, 5), "last ");
  EXPECT_EQ(HostScreenText(1, 25, 5), "     ");
  EXPECT_EQ(WhereY(), 25);
}

TEST_F(ConsoleTest, GotoOutsideTheWindowLeavesTheCursor) {
  Window(10, 5, 14, 7);
  GotoXY(2, 2);
  const uint8_t outside[][2] = {{0, 1}, {1, 0}, {6, 1}, {1, 4}, {77, 1}, {255, 255}};
  for (const auto& p : outside) {
    GotoXY(p[0], p[1]);
    EXPECT_EQ(WhereX(), 2) << int(p[0]) << "," << int(p[1]);
    EXPECT_EQ(WhereY(), 2) << int(p[0]) << "," << int(p[1]);
  }
  GotoXY(5, 3);  // the window's last cell
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 3);
  GotoXY(4, 3);
  ConsoleWrite("z");
  EXPECT_EQ(HostScreenText(13, 7, 1), "z");
}

TEST_F(ConsoleTest, ClearToEndOfRowStopsAtTheWindowsEdge) {
  FillScreen(0x2A);
  Window(10, 5, 20, 7);
  GotoXY(4, 2);
  ClearToEndOfRow();
  EXPECT_EQ(HostScreenText(9, 6, 13), "xxxx        x");
  EXPECT_EQ(HostScreenAttr(13, 6), 0x2A);
  EXPECT_EQ(HostScreenAttr(20, 6), 0x2A);
  EXPECT_EQ(HostScreenAttr(21, 6), 7);
  EXPECT_EQ(HostScreenText(9, 5, 13), "xxxxxxxxxxxxx");
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, ClearWindowFillsOnlyTheWindowAndHomesTheCursor) {
  FillScreen(0x71);
  Window(3, 2, 4, 3);
  GotoXY(2, 2);
  ClearWindow();
  EXPECT_EQ(HostScreenText(2, 1, 4), "xxxx");
  EXPECT_EQ(HostScreenText(2, 2, 4), "x  x");
  EXPECT_EQ(HostScreenText(2, 3, 4), "x  x");
  EXPECT_EQ(HostScreenText(2, 4, 4), "xxxx");
  EXPECT_EQ(HostScreenAttr(3, 2), 0x71);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, WindowTakesEffectOnlyWithinTheScreen) {
  Window(9, 10, 70, 16);
  GotoXY(3, 3);
  const uint8_t invalid[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                                {5, 1, 4, 25},  {1, 5, 80, 4}};
  for (const auto& w : invalid) {
    Window(w[0], w[1], w[2], w[3]);
    WindowRect now = CurrentWindow();
    EXPECT_EQ(now.Left, 9);
    EXPECT_EQ(now.Top, 10);
    EXPECT_EQ(now.Right, 70);
    EXPECT_EQ(now.Bottom, 16);
    EXPECT_EQ(WhereX(), 3);
  }
  Window(80, 25, 80, 25);  // a single cell is a window
  EXPECT_EQ(CurrentWindow().Left, 80);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, WindowWithNoLimitReachesTheScreensEdgeAndKeepsTheCursor) {
  Window(9, 10, 70, 16);
  GotoXY(3, 2);  // screen column 11, row 11
  SetWindowRect(WindowRect{1, 1, 0, 0});
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  EXPECT_EQ(WhereX(), 11);
  EXPECT_EQ(WhereY(), 11);
  GotoXY(78, 25);
  ConsoleWrite("abcde");  // wraps at column 80, then scrolls the whole screen
  EXPECT_EQ(HostScreenText(78, 24, 3), "abc");
  EXPECT_EQ(HostScreenText(1, 25, 3), "de ");
}

TEST_F(ConsoleTest, RememberedWindowComesBackWithoutMovingTheCursor) {
  Window(9, 10, 70, 16);
  GotoXY(5, 4);
  WindowRect saved = CurrentWindow();
  uint8_t x = WhereX(), y = WhereY();
  Window(1, 1, 80, 25);
  ConsoleWrite("prompt");
  SetWindowRect(saved);
  GotoXY(x, y);
  ConsoleWrite("q");
  EXPECT_EQ(HostScreenText(13, 13, 1), "q");
  EXPECT_EQ(HostScreenText(1, 1, 6), "prompt");
}

TEST_F(ConsoleTest, WriteGoesToTheCellsAndFlushSetsTheCursor) {
  Window(9, 10, 70, 16);
  SetTextAttr(0x1F);
  ConsoleWrite("\xC9\xCD\xBB");  // code page 437 frame corners and a line
  ConsoleFlush();
  EXPECT_EQ(HostScreenText(9, 10, 3), "\xC9\xCD\xBB");
  int column = 0, row = 0;
  HostScreenCursor(column, row);
  EXPECT_EQ(column, 12);
  EXPECT_EQ(row, 10);
}

TEST_F(ConsoleTest, ReadKeyFlushesFirstSoThePromptIsVisible) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  HostScreenRenderTo(fds[1]);
  ConsoleFlush();  // draws the whole screen once
  char buf[65536];
  ASSERT_GT(read(fds[0], buf, sizeof buf), 0);
  ConsoleWrite("Taste?");
  HostInjectKeys("k");
  EXPECT_EQ(ConsoleReadKey(), 'k');
  ssize_t n = read(fds[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, n).find("Taste?"), std::string::npos);
  ConsoleWrite("!");
  EXPECT_FALSE(ConsoleKeyPressed());
  n = read(fds[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, n).find("!"), std::string::npos);
  HostScreenRenderTo(-1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ConsoleTest, FailedFlushEndsTheRunWithWriteError) {
  EXPECT_EXIT(
      {
        int fd = open("/dev/full", O_WRONLY);
        HostScreenRenderTo(fd);
        ConsoleWrite("x");  // only cells change: no failure yet
        ConsoleFlush();
      },
      ::testing::ExitedWithCode(101), "");
}

}  // namespace
