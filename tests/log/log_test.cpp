// The netcall log's lines, their cuts and their echo in the log window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/config/config.h"
#include "gateway/screen/screen.h"
#include "gateway/log/log.h"
#include "gateway/run.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/testing/hooks.h"
#include "platform/services.h"
#include "platform/textfile.h"
#include "support/netcall.h"
#include "support/scratch_dir.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Make();
    dir_ = scratch_.Root;
    HostScreenReset();
    ConsoleInit();
  }
  void TearDown() override {
    if (TextIsOpen(NetcallLog)) TextClose(NetcallLog);
    scratch_.Remove();
  }

  // Opens the log file LOG.TXT in the temporary directory.
  void OpenLog() { ASSERT_EQ(TextCreate(NetcallLog, "LOG.TXT"), 0); }

  std::vector<std::string> CloseAndRead(const char* name = "LOG.TXT") {
    EXPECT_EQ(TextClose(NetcallLog), 0);
    std::ifstream f(std::filesystem::path(dir_) / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return kt::SplitLines(ss.str());
  }

  // Screen row (1-based, whole screen) between columns from and to.
  static std::string ScreenText(uint8_t row, uint8_t from, uint8_t to) {
    std::string s;
    for (uint8_t c = from; c <= to; ++c)
      s += static_cast<char>(ScreenGet(c - 1, row - 1) & 0xFF);
    return s;
  }

  std::string dir_;
  kt::ScratchDir scratch_;
};

TEST_F(LogTest, TransferLinesAndTheirRates) {
  struct Case {
    int32_t Bytes, Seconds;
    const char* Tail;
  };
  const Case cases[] = {
      {1200, 3, "; 1200b, 3s, 400cps"},
      {5, 2, "; 5b, 2s, 3cps"},        // 2.5 rounded up
      {3, 2, "; 3b, 2s, 2cps"},        // 1.5 rounded up
      {7, 3, "; 7b, 3s, 2cps"},        // 2.33 rounded down
      {5, 4, "; 5b, 4s, 1cps"},        // 1.25
      {1000, 0, "; 1000b, 0s, 1000cps"},
      {12345, 0, "; 12345b, 0s, 12345cps"},
      {0, 4, "; 0b, 4s, 0cps"},
      {2147483647, 1, "; 2147483647b, 1s, 2147483647cps"},
  };
  OpenLog();
  SetLogWindow();
  for (const Case& c : cases) LogSent(NetcallLog, "24153012.PKT", c.Bytes, c.Seconds);
  LogReceived(NetcallLog, "C:\\XP\\FILES\\README.TXT", 10, 1);
  auto lines = CloseAndRead();
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(kt::MaskTime(lines[i]), std::string("* HH:MM:SS  Sent 24153012.PKT") + cases[i].Tail);
  EXPECT_EQ(kt::MaskTime(lines.back()), "* HH:MM:SS  Rcvd C:\\XP\\FILES\\README.TXT; 10b, 1s, 10cps");
}

TEST_F(LogTest, NamesAreCutAndTheWholeLineHoldsAtMost255Characters) {
  OpenLog();
  SetLogWindow();
  LogSkipped(NetcallLog, "File not found", "ABCDEFGHIJKLM");
  std::string longReason(300, 'r');
  LogSkipped(NetcallLog, longReason.c_str(), "X.PKT");
  std::string path90 = "C:\\" + std::string(83, 'P') + ".PKT";
  ASSERT_EQ(path90.size(), 90u);
  LogReceived(NetcallLog, path90.c_str(), 1, 1);
  std::string src(100, 'S'), dst(100, 'T');
  LogMoved(NetcallLog, src.c_str(), dst.c_str());
  auto lines = CloseAndRead();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(kt::MaskTime(lines[0]), "$ HH:MM:SS  File not found, skipping ABCDEFGHIJKL");
  EXPECT_EQ(lines[1].size(), 255u);
  EXPECT_EQ(kt::MaskTime(lines[1]), "$ HH:MM:SS  " + std::string(243, 'r'));
  EXPECT_EQ(kt::MaskTime(lines[2]), "* HH:MM:SS  Rcvd " + path90.substr(0, 79) + "; 1b, 1s, 1cps");
  EXPECT_EQ(kt::MaskTime(lines[3]),
            "+ HH:MM:SS  Moved " + std::string(79, 'S') + " -> " + std::string(79, 'T') + "\\");
}

TEST_F(LogTest, MovedLineShowsTheArrowWithoutBlankOnScreen) {
  OpenLog();
  SetLogWindow();
  LogMoved(NetcallLog, "C:\\IN\\A.PKT", "BOX.SPL");
  auto lines = CloseAndRead();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(kt::MaskTime(lines[0]), "+ HH:MM:SS  Moved C:\\IN\\A.PKT -> BOX.SPL\\");
  std::string shown = ScreenText(Place::LogTop, Place::LogLeft, Place::LogRight);
  const std::string onScreen = "+ HH:MM:SS  Moved C:\\IN\\A.PKT-> BOX.SPL\\";
  EXPECT_EQ(kt::MaskTime(shown), onScreen + std::string(62 - onScreen.size(), ' '));
}

// The clock moves on by a second at every reading: a line read it once
// when the screen and the file show the same time.
TEST_F(LogTest, ScreenAndFileShowOneReadingOfTheClock) {
  OpenLog();
  SetLogWindow();
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 10, 0, 0));
  HostFs::StepFakeClockOnEachReading(100);
  LogSent(NetcallLog, "24153012.PKT", 1200, 3);
  LogSkipped(NetcallLog, "File not found", "449BFEDB.TH1");
  LogMoved(NetcallLog, "C:\\IN\\A.PKT", "BOX.SPL");
  LogMovedAs(NetcallLog, "C:\\IN\\B.PKT", "BOX.SPL\\C.PKT");
  LogReceived(NetcallLog, "C:\\XP\\FILES\\README.TXT", 10, 1);
  HostFs::ClearFakeClock();
  auto lines = CloseAndRead();
  const std::vector<std::string> file = {
      "* 10:00:00  Sent 24153012.PKT; 1200b, 3s, 400cps",
      "$ 10:00:01  File not found, skipping 449BFEDB.TH1",
      "+ 10:00:02  Moved C:\\IN\\A.PKT -> BOX.SPL\\",
      "+ 10:00:03  Moved C:\\IN\\B.PKT -> BOX.SPL\\C.PKT",
      "* 10:00:04  Rcvd C:\\XP\\FILES\\README.TXT; 10b, 1s, 10cps",
  };
  EXPECT_EQ(lines, file);
  const std::vector<std::string> screen = {
      "* 10:00:00  Sent 24153012.PKT; 1200b, 3s, 400cps",
      "$ 10:00:01  File not found, skipping 449BFEDB.TH1",
      "+ 10:00:02  Moved C:\\IN\\A.PKT-> BOX.SPL\\",
      "+ 10:00:03  Moved C:\\IN\\B.PKT-> BOX.SPL\\C.PKT",
      "* 10:00:04  Rcvd C:\\XP\\FILES\\README.TXT; 10b, 1s, 10cps",
  };
  for (size_t i = 0; i < screen.size(); ++i) {
    std::string row = ScreenText(static_cast<uint8_t>(Place::LogTop + i), Place::LogLeft, Place::LogRight);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(row, screen[i]) << "screen row " << i;
  }
}

// A move's line takes the time its caller read at the move's end: the
// clock, which moves on at every reading, is not read for it again.
TEST_F(LogTest, ReceivedLineTakesTheCallersReadingOfTheClock) {
  OpenLog();
  SetLogWindow();
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 10, 0, 0));
  HostFs::StepFakeClockOnEachReading(100);
  const DosTime end{9, 59, 58, 0};
  LogReceived(NetcallLog, "C:\\XP\\FILES\\README.TXT", 10, 1, &end);
  LogReceived(NetcallLog, "C:\\XP\\FILES\\NEWS.TXT", 40, 2);
  HostFs::ClearFakeClock();
  const std::vector<std::string> file = {
      "* 09:59:58  Rcvd C:\\XP\\FILES\\README.TXT; 10b, 1s, 10cps",
      "* 10:00:00  Rcvd C:\\XP\\FILES\\NEWS.TXT; 40b, 2s, 20cps",
  };
  EXPECT_EQ(CloseAndRead(), file);
}

TEST_F(LogTest, EchoShowsTheFirst61CharactersThenEndsTheLine) {
  OpenLog();
  SetLogWindow();
  std::string path90 = "C:\\" + std::string(83, 'P') + ".PKT";
  LogReceived(NetcallLog, path90.c_str(), 1, 1);
  LogSkipped(NetcallLog, "Empty PKT", "24153012.PKT");
  CloseAndRead();
  std::string first = ScreenText(Place::LogTop, Place::LogLeft, Place::LogRight);
  // 61 characters of the line, the 62nd column untouched.
  EXPECT_EQ(kt::MaskTime(first), "* HH:MM:SS  Rcvd " + path90.substr(0, 61 - 17) + " ");
  std::string second = ScreenText(Place::LogTop + 1, Place::LogLeft, Place::LogRight);
  EXPECT_EQ(kt::MaskTime(second).substr(0, 44), "$ HH:MM:SS  Empty PKT, skipping 24153012.PKT");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(LogTest, LinesThatTheirOwnersWrite) {
  EXPECT_EQ(kt::MaskTime(EmptyPacketLine("24153012.PKT", 60).CStr()),
            "* HH:MM:SS  Sent 24153012.PKT; 60b, 0s, 0 cps");
  EXPECT_EQ(kt::MaskTime(CompletionLine().CStr()), "+ HH:MM:SS  mail transfer completed");
  EXPECT_EQ(kt::MaskTime(ExitLine().CStr()), "- HH:MM:SS  exiting");
  EXPECT_STREQ(ErrorlevelLine(3).CStr(), "$ errorlevel 3");
  EXPECT_STREQ(ErrorlevelLine(255).CStr(), "$ errorlevel 255");
  EXPECT_TRUE(kt::IsTimeText(TimeText().CStr()));
  EXPECT_TRUE(kt::IsDateText(DateText().CStr()));
}

TEST_F(LogTest, OpenWritesTheEightHeaderLinesAndReplacesAnOldLog) {
  {
    std::ofstream old(std::filesystem::path(dir_) / "NETCALL.LOG", std::ios::binary);
    old << "an old log with many lines\r\nand more\r\n";
  }
  LogFileName = "NETCALL.LOG";
  NetcallText = "Fido-Boss";
  NetcallPhone = "02437-305";
  CalledAddress = FidoAddress{2, 240, 5, 1};
  OpenNetcallLog();
  auto lines = CloseAndRead("NETCALL.LOG");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].substr(0, 11), "---------- ");
  EXPECT_TRUE(kt::IsDateText(lines[0].substr(11, 10)));
  EXPECT_EQ(lines[0].substr(21), ", KOPPEL 1.0");
  const char* const expected[] = {
      "+ HH:MM:SS  Calling Fido-Boss, 02437-305",
      "= HH:MM:SS  CONNECT",
      "  HH:MM:SS  sType: EMSI",
      "~ HH:MM:SS  AKA: 2:240/5",
      "  HH:MM:SS  Password ok",
      "~ HH:MM:SS  Using: KOPPEL  Version 1.0ß005"_cp437,
      "+ HH:MM:SS  starting mail transfer",
  };
  for (int i = 0; i < 7; ++i) EXPECT_EQ(kt::MaskTime(lines[i + 1]), expected[i]);
}

TEST_F(LogTest, CallingLineIsCutAt255AndEmptyTextsLeaveTheSeparator) {
  LogFileName = "A.LOG";
  NetcallText = std::string(200, 't').c_str();
  NetcallPhone = std::string(200, 'p').c_str();
  CalledAddress = FidoAddress{-1, 0, 70000, 0};
  OpenNetcallLog();
  auto lines = CloseAndRead("A.LOG");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1].size(), 255u);
  EXPECT_EQ(kt::MaskTime(lines[1]), "+ HH:MM:SS  Calling " + std::string(200, 't') + ", " +
                                        std::string(255 - 222, 'p'));
  EXPECT_EQ(kt::MaskTime(lines[4]), "~ HH:MM:SS  AKA: -1:0/70000");

  LogFileName = "B.LOG";
  NetcallText = "";
  NetcallPhone = "";
  OpenNetcallLog();
  lines = CloseAndRead("B.LOG");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(kt::MaskTime(lines[1]), "+ HH:MM:SS  Calling , ");
}

TEST_F(LogTest, WriteLogLineReportsAFailedWrite) {
  OpenLog();
  EXPECT_TRUE(WriteLogLine("a line"));
  auto lines = CloseAndRead();
  EXPECT_EQ(lines, std::vector<std::string>{"a line"});
  // Not open: the write fails.
  EXPECT_FALSE(WriteLogLine("nowhere"));
}

}  // namespace

namespace {

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostScreenReset();
    ConsoleInit();
    FrameColour = 0x70;
    TitleColour = 0x7F;
    LogWindowColour = 0x7E;
    NetcallText = "Fido-Boss";
  }
  static std::string Cells(int row, int from, int to) {
    return HostScreenText(from, row, to - from + 1);
  }
};

TEST_F(FrameTest, FrameTitleAndNetcallLine) {
  DrawFrame();
  const std::string rule(62, '\xC4');
  EXPECT_EQ(Cells(5, 8, 71), "┌"_cp437 + rule + "┐"_cp437);
  EXPECT_EQ(Cells(7, 8, 71), "├"_cp437 + rule + "┤"_cp437);
  EXPECT_EQ(Cells(9, 8, 71), "├"_cp437 + rule + "┤"_cp437);
  EXPECT_EQ(Cells(17, 8, 71), "├"_cp437 + rule + "┤"_cp437);
  EXPECT_EQ(Cells(21, 8, 71), "└"_cp437 + rule + "┘"_cp437);
  for (int row : {6, 8, 10, 16, 18, 20}) {
    EXPECT_EQ(Cells(row, 8, 8), "│"_cp437) << row;
    EXPECT_EQ(Cells(row, 71, 71), "│"_cp437) << row;
  }
  EXPECT_EQ(Cells(6, 9, 70), std::string(18, ' ') + "KOPPEL" + std::string(23, ' ') + "Version 1.0ß005"_cp437);
  EXPECT_EQ(Cells(8, 9, 70), " Netzanruf: \"Fido-Boss\"" + std::string(62 - 23, ' '));
  EXPECT_EQ(HostScreenAttr(8, 5), 0x70);
  EXPECT_EQ(HostScreenAttr(9, 6), 0x7F);
  EXPECT_EQ(HostScreenAttr(9, 12), 0x70);  // inner rows in the frame's colour
  EXPECT_EQ(TextAttr(), 0x7E);
  EXPECT_EQ(Cells(4, 1, 80), std::string(80, ' '));
}

TEST_F(FrameTest, NetcallTextOf48CharactersKeepsBothQuotes) {
  NetcallText = std::string(48, 'n').c_str();
  DrawFrame();
  EXPECT_EQ(Cells(8, 9, 70), " Netzanruf: \"" + std::string(48, 'n') + "\"");
  NetcallText = std::string(49, 'n').c_str();
  DrawFrame();
  EXPECT_EQ(Cells(8, 9, 70), " Netzanruf: \"" + std::string(49, 'n'));
  EXPECT_EQ(Cells(8, 71, 71), "│"_cp437);
}

TEST_F(LogTest, EchoOfEachPhaseContinuesWhereThePreviousStopped) {
  OpenLog();
  DrawFrame();
  // Before the first phase the cursor stands after the netcall line, outside
  // the log window: the echo starts at its top-left corner.
  LeaveLogWindow();
  WriteAt(10, 18, "first");
  EnterLogWindow();
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  LogSkipped(NetcallLog, "File not found", "A.PKT");
  LeaveLogWindow();
  WriteAt(10, 18, "second");
  EnterLogWindow();
  LogSkipped(NetcallLog, "File already exists", "B.PKT");
  CloseAndRead();
  EXPECT_EQ(kt::MaskTime(ScreenText(10, 9, 40)), "$ HH:MM:SS  File not found, skip");
  EXPECT_EQ(kt::MaskTime(ScreenText(11, 9, 40)), "$ HH:MM:SS  File already exists,");
  EXPECT_EQ(ScreenText(18, 10, 16), "second ");
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 9);
  EXPECT_EQ(w.Top, 10);
  EXPECT_EQ(w.Right, 70);
  EXPECT_EQ(w.Bottom, 16);
}

}  // namespace

namespace {

TEST_F(FrameTest, PhaseTitlesInTheTitleColourAndTheLogWindowInItsOwn) {
  DrawFrame();
  LeaveLogWindow();
  EXPECT_EQ(TextAttr(), 0x7F);
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  WriteAt(10, 18, "title");
  EXPECT_EQ(HostScreenAttr(10, 18), 0x7F);
  EnterLogWindow();
  EXPECT_EQ(TextAttr(), 0x7E);
  w = CurrentWindow();
  EXPECT_EQ(w.Left, 9);
  EXPECT_EQ(w.Top, 10);
  EXPECT_EQ(w.Right, 70);
  EXPECT_EQ(w.Bottom, 16);
  ConsoleWrite("echo");
  ConsoleNewLine();
  ConsoleWrite("ab");
  EXPECT_EQ(HostScreenAttr(9, 10), 0x7E);
  // The second hand-over comes back to where the output stopped.
  LeaveLogWindow();
  EXPECT_EQ(TextAttr(), 0x7F);
  EnterLogWindow();
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 2);
}

}  // namespace
