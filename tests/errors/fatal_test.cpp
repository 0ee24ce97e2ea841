// FatalError, ExitHandler and TracePrompt in-process, on the host screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/texts.h"
#include "gateway/log/log.h"
#include "gateway/run.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/runtime.h"
#include "platform/textfile.h"

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostScreenReset();
    HostKeysAtEnd(true);
    ConsoleInit();
    TestMode = false;
    CopyError = 0;
  }
};

// --- TracePrompt ---------------------------------------------------------------

TEST_F(ScreenTest, TracePromptWritesOnTheTopRowAndRestoresWindowAndCursor) {
  Window(9, 10, 70, 16);
  GotoXY(5, 3);
  ConsoleWrite("log");
  HostInjectKeys("ab");
  TracePrompt("F C:\\MCMAIL\\SEMA\\MCMSCAN.ALL");
  EXPECT_EQ(Trimmed(HostScreenRow(1)), "DATEI : F C:\\MCMAIL\\SEMA\\MCMSCAN.ALL <TASTE>");
  EXPECT_EQ(HostPendingKeys(), 1u);  // one key code read
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 9);
  EXPECT_EQ(w.Top, 10);
  EXPECT_EQ(w.Right, 70);
  EXPECT_EQ(w.Bottom, 16);
  EXPECT_EQ(WhereX(), 8);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(ScreenTest, TracePromptInEnglish) {
  ChooseTexts(true);
  HostInjectKeys("\r");
  TracePrompt("F C:\\MCMAIL\\SEMA\\MCMSCAN.ALL");
  ChooseTexts(false);
  EXPECT_EQ(Trimmed(HostScreenRow(1)), "FILE : F C:\\MCMAIL\\SEMA\\MCMSCAN.ALL <KEY>");
}

TEST_F(ScreenTest, TracePromptOfSeventyCharactersRunsIntoTheSecondRowAndClearsIt) {
  for (int col = 1; col <= 80; ++col) {
    GotoXY(col, 2);
    ConsoleWrite("#");
  }
  GotoXY(1, 1);
  HostInjectKeys("\r");
  std::string text(70, 'x');
  TracePrompt(StrRef(text.c_str()));
  // 86 characters: 80 on the top row, six on the second, the rest of it cleared.
  EXPECT_EQ(HostScreenRow(1), "DATEI : " + std::string(70, 'x') + " <");
  EXPECT_EQ(HostScreenRow(2), "TASTE>" + std::string(74, ' '));
}

// --- ExitHandler ---------------------------------------------------------------

TEST_F(ScreenTest, ExitHandlerShowsNothingAtANormalEnd) {
  InitErrorReporting();
  ConsoleWrite("keep");
  ExitHandler();
  EXPECT_EQ(Trimmed(HostScreenRow(1)), "keep");
  EXPECT_EQ(TextAttr(), 15);
}

TEST_F(ScreenTest, ExitHandlerBoxInTestModeConsumesAnExtendedKeyWhole) {
  InitErrorReporting();
  TestMode = true;
  CopyError = 3;
  HostInjectKeys(std::string("\0;x", 3));
  ExitHandler();
  EXPECT_EQ(HostPendingKeys(), 1u);
  const std::string rule = std::string(65, '\xC4');
  EXPECT_EQ(HostScreenRow(1).substr(0, 67), "\xDA" + rule + "\xBF");
  EXPECT_EQ(Trimmed(HostScreenRow(2)),
            "\xB3Informationen der Fehlerroutine von KOPPEL 1.0\xE1" "005" + std::string(15, ' ') + "\xB3");
  EXPECT_EQ(HostScreenRow(3).substr(0, 67), "\xC3" + rule + "\xB4");
  EXPECT_EQ(HostScreenRow(9).substr(0, 67), "\xB3" "CopyError:    <  3>" + std::string(46, ' ') + "\xB3");
  EXPECT_EQ(HostScreenRow(10).substr(0, 67),
            "\xB3" "ErrorAddress: <no error occured>" + std::string(33, ' ') + "\xB3");
  EXPECT_EQ(HostScreenRow(13).substr(0, 67), "\xC0" + rule + "\xD9");
  EXPECT_EQ(Trimmed(HostScreenRow(14)), "");
  TestMode = false;
}

TEST_F(ScreenTest, ExitHandlerPlainKeyLeavesNothingBehindAndTheBoxKeepsTheRestOfTheScreen) {
  InitErrorReporting();
  TestMode = true;
  GotoXY(1, 5);
  ConsoleWrite(std::string(80, '*').c_str());
  HostInjectKeys("a");
  ExitHandler();
  EXPECT_EQ(HostPendingKeys(), 0u);
  EXPECT_EQ(HostScreenRow(5).substr(67), std::string(13, '*'));
  TestMode = false;
}

TEST_F(ScreenTest, ExitHandlerBoxIsBrightWhiteFromTheTopLeftCornerWhateverTheWindow) {
  InitErrorReporting();
  TestMode = true;
  Window(9, 10, 70, 16);
  SetTextAttr(0x7E);
  GotoXY(3, 4);
  HostInjectKeys("a");
  ExitHandler();
  for (int row : {1, 7, 13})
    for (int column : {1, 34, 67}) EXPECT_EQ(HostScreenAttr(column, row), 15) << column << "," << row;
  EXPECT_EQ(HostScreenAttr(68, 1), 7);  // right of the box: as it was
  EXPECT_EQ(HostScreenAttr(1, 14), 7);  // below it: as it was
  EXPECT_EQ(TextAttr(), 15);
  // The window without limits from the top-left corner; the line end after
  // the key puts the cursor below the box.
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 15);
  TestMode = false;
}

// --- FatalError ------------------------------------------------------------------

// Exit procedure of the child: reports what the tests look at on stderr.
void ReportScreen() {
  int column = 0, row = 0;
  HostScreenCursor(column, row);
  WindowRect w = CurrentWindow();
  fprintf(stderr, "[%s][%s][%s][keys %zu][attr %d][cursor %d,%d][window %d,%d,%d,%d]\n",
          Trimmed(HostScreenRow(10)).c_str(), Trimmed(HostScreenRow(11)).c_str(),
          Trimmed(HostScreenRow(2)).c_str(), HostPendingKeys(), TextAttr(), column, row, w.Left,
          w.Top, w.Right, w.Bottom);
}

void RunFatal(uint8_t number, uint8_t exitCode, const std::string& keys, bool testMode) {
  if (testMode)
    setenv("KOPPELTEST", "ON", 1);
  else
    unsetenv("KOPPELTEST");
  InitErrorReporting();
  SetExitProcedure(ReportScreen);
  SavedTextAttr = 7;
  FrameColour = 0x70;
  HostInjectKeys(keys);
  FatalError(number, exitCode);
}

using FatalErrorDeathTest = ScreenTest;

TEST_F(FatalErrorDeathTest, ShowsTheMessageAndEndsWithTheExitCode) {
  EXPECT_EXIT(RunFatal(93, 9, "\r", false), ::testing::ExitedWithCode(9),
              "\\[    .{73}\\]\\[    . KOPPEL-Fehler: Keine .BFG-Datei gefunden +.\\]\\[\\]\\[keys 0\\]");
  EXPECT_EXIT(RunFatal(55, 9, "\r", false), ::testing::ExitedWithCode(9),
              "KOPPEL-Fehler: Unbekannter Fehler #55 :-\\? ");
  EXPECT_EXIT(RunFatal(30, 3, "\r", false), ::testing::ExitedWithCode(3),
              "\\[    . KOPPEL: erweitertes Spool-Verzeichnis konnten nicht angelegt werden +.\\]");
}

// The English table: the box's prefix and message, the unknown number and
// test mode's prompt; the long prefix fits every English message.
TEST_F(FatalErrorDeathTest, ShowsTheEnglishTextsWhenEnglishIsChosen) {
  EXPECT_EXIT(
      {
        ChooseTexts(true);
        RunFatal(93, 9, "\r", false);
      },
      ::testing::ExitedWithCode(9), "\\[    . KOPPEL error: No .BFG file found +.\\]\\[\\]\\[keys 0\\]");
  EXPECT_EXIT(
      {
        ChooseTexts(true);
        RunFatal(55, 9, "\r", false);
      },
      ::testing::ExitedWithCode(9), "KOPPEL error: Unknown error #55 :-\\? ");
  EXPECT_EXIT(
      {
        ChooseTexts(true);
        RunFatal(30, 3, "\r", false);
      },
      ::testing::ExitedWithCode(3), "\\[    . KOPPEL error: A box's spool directory could not be created +.\\]");
  EXPECT_EXIT(
      {
        ChooseTexts(true);
        CopyError = 2;
        RunFatal(11, 1, "1234", true);
      },
      ::testing::ExitedWithCode(1), "\\[COPY ERROR: 2 <KEY>\\]\\[keys 1\\]");
}

TEST_F(FatalErrorDeathTest, LeavesTheWholeScreenWithTheCursorAtTheTopInTheStartColour) {
  // The screen shows the cursor there too, not where the pause left it.
  EXPECT_EXIT(RunFatal(93, 9, "\r", false), ::testing::ExitedWithCode(9),
              "\\[attr 7\\]\\[cursor 1,1\\]\\[window 1,1,80,25\\]");
  EXPECT_EXIT(RunFatal(11, 1, "\r\r", true), ::testing::ExitedWithCode(1),
              "\\[attr 7\\]\\[cursor 1,1\\]\\[window 1,1,80,25\\]");
}

// Exit procedure of the child: the colours of the places the box covers.
void ReportColours() {
  struct Place {
    int Column, Row;
  };
  const Place places[] = {{1, 1}, {80, 25}, {5, 10}, {77, 10}, {5, 11}, {6, 11}, {76, 11},
                          {77, 11}, {5, 12}, {77, 12}, {4, 11}, {78, 11}, {1, 2}, {80, 2}, {1, 3}};
  std::string line = "[colours";
  for (const Place& p : places) line += " " + std::to_string(HostScreenAttr(p.Column, p.Row));
  fprintf(stderr, "%s]\n", line.c_str());
}

TEST_F(FatalErrorDeathTest, ClearsInTheStartColourAndDrawsBoxMessageAndPromptInTheFrameColour) {
  // Start colour 7 on the cleared screen, 112 (the frame colour) on the
  // box, its inner row and, in test mode, the whole copy-error prompt row.
  auto run = [](bool testMode) {
    if (testMode)
      setenv("KOPPELTEST", "ON", 1);
    else
      unsetenv("KOPPELTEST");
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column) {
        GotoXY(column, row);
        SetTextAttr(0x4F);
        ConsoleWrite("x");
      }
    InitErrorReporting();
    SetExitProcedure(ReportColours);
    SavedTextAttr = 7;
    FrameColour = 0x70;
    HostInjectKeys("\r\r");
    FatalError(93, 9);
  };
  EXPECT_EXIT(run(false), ::testing::ExitedWithCode(9),
              "\\[colours 7 7 112 112 112 112 112 112 112 112 7 7 7 7 7\\]");
  EXPECT_EXIT(run(true), ::testing::ExitedWithCode(9),
              "\\[colours 7 7 112 112 112 112 112 112 112 112 7 7 112 112 7\\]");
}

TEST_F(FatalErrorDeathTest, ConsumesAtMostTwoKeyCodes) {
  EXPECT_EXIT(RunFatal(93, 9, std::string("\0;x", 3), false), ::testing::ExitedWithCode(9),
              "\\[keys 1\\]");
  EXPECT_EXIT(RunFatal(93, 9, "ab", false), ::testing::ExitedWithCode(9), "\\[keys 0\\]");
}

TEST_F(FatalErrorDeathTest, TestModeAsksForAKeyWithTheCopyError) {
  // The prompt takes one code; the pause the next two; one is left.
  EXPECT_EXIT(
      {
        CopyError = 2;
        RunFatal(11, 1, "1234", true);
      },
      ::testing::ExitedWithCode(1), "\\[KOPIEFEHLER: 2 <TASTE>\\]\\[keys 1\\]");
}

TEST_F(FatalErrorDeathTest, WritesTheErrorlevelLineAndClosesTheLog) {
  char tmpl[] = "/tmp/kpXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/LOG.TXT";
  EXPECT_EXIT(
      {
        if (TextCreate(NetcallLog, StrRef(path.c_str())) != 0) _exit(100);
        SetFatalLogStep(EndLogByFatalError);
        WriteLogLine("first");
        RunFatal(81, 255, "\r", false);
      },
      ::testing::ExitedWithCode(255), "");
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "first\r\n$ errorlevel 255\r\n");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
