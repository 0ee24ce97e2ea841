#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "gateway/screen/screen.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/services.h"

namespace {

// The cells as the final screen has them, a drawing kept back included.
std::string Row(int row, int from, int n) { return HostScreenText(from, row, n); }

// The cells as they stand now.
std::string CellsNow(int row, int from, int n) {
  std::string s;
  for (int c = from; c < from + n; ++c)
    s.push_back(static_cast<char>(ScreenGet(static_cast<uint8_t>(c - 1), static_cast<uint8_t>(row - 1)) & 0xFF));
  return s;
}

std::string Bar(int filled) {
  return std::string(filled, '\xDB') + std::string(Place::BarWidth - filled, '\xB0');
}

class CopyProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostScreenReset();
    ConsoleInit();
    SetWholeScreenWindow();
    SetTextAttr(0x07);
    ClearWindow();
    SetLogWindow();
    GotoXY(4, 6);
  }
};

TEST_F(CopyProgressTest, StatusLineAndBarShowTheShareDone) {
  const struct {
    const char* Source;
    int32_t Done, Size;
    const char* Status;
    int Filled;
  } cases[] = {
      {"C:\\OUT\\24370305.PKT", 0, 5000, "Status: 24370305.PKT  -   0% bearbeitet.", 0},
      {"C:\\OUT\\24370305.PKT", 2048, 5000, "Status: 24370305.PKT  -  41% bearbeitet.", 25},
      {"C:\\OUT\\24370305.PKT", 5000, 5000, "Status: 24370305.PKT  - 100% bearbeitet.", 62},
      // halves up in the percentage, the integer part on the bar
      {"A.PKT", 1, 200, "Status: A.PKT         -   1% bearbeitet.", 0},
      {"A.PKT", 1, 201, "Status: A.PKT         -   0% bearbeitet.", 0},
      {"A.PKT", 199, 200, "Status: A.PKT         - 100% bearbeitet.", 61},
      // an empty file is done at once
      {"EMPTY", 0, 0, "Status: EMPTY         - 100% bearbeitet.", 62},
      {"LONGERNAME.TEXT", 3, 4, "Status: LONGERNA.TEX  -  75% bearbeitet.", 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source << " " << c.Done << "/" << c.Size);
    CopyProgress progress;
    BeginCopyProgress(progress, c.Source);
    ShowCopyProgress(progress, c.Done, c.Size);
    const std::string status(c.Status);
    EXPECT_EQ(Row(Place::StatusRow, Place::StatusColumn, static_cast<int>(status.size())), status);
    EXPECT_EQ(Row(Place::BarRow, Place::BarColumn, Place::BarWidth), Bar(c.Filled));
    EndCopyProgress(progress);
  }
}

TEST_F(CopyProgressTest, ALaterStepReplacesTheShareOnly) {
  CopyProgress progress;
  BeginCopyProgress(progress, "BIG.PKT");
  ShowCopyProgress(progress, 1000, 3000);
  ShowCopyProgress(progress, 3000, 3000);
  EXPECT_EQ(Row(Place::StatusRow, Place::StatusColumn, 42), "Status: BIG.PKT       - 100% bearbeitet.  ");
  EXPECT_EQ(Row(Place::BarRow, Place::BarColumn, Place::BarWidth), Bar(62));
}

TEST_F(CopyProgressTest, TheEndClosesTheStatusAndGivesBackTheLogWindowAndCursor) {
  CopyProgress progress;
  BeginCopyProgress(progress, "A.PKT");
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Bottom, 25);
  ShowCopyProgress(progress, 7, 10);
  EndCopyProgress(progress);
  EXPECT_EQ(Row(Place::StatusRow, Place::StatusColumn, 40),
            std::string("Status: Scannvorgang l\x84uft              "));
  EXPECT_EQ(Row(Place::BarRow, Place::BarColumn, Place::BarWidth), Bar(0));
  w = CurrentWindow();
  EXPECT_EQ(w.Left, Place::LogLeft);
  EXPECT_EQ(w.Top, Place::LogTop);
  EXPECT_EQ(w.Right, Place::LogRight);
  EXPECT_EQ(w.Bottom, Place::LogBottom);
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 6);
}

// Where nothing draws the screen, a block's progress is put only when the
// console is used next, the last one alone; each drawing the terminal
// would show is put at once.
TEST_F(CopyProgressTest, TheProgressWaitsForTheNextOutputWhereNothingIsDrawn) {
  const std::string blank(40, ' ');
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "drawn" : "not drawn");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    HostScreenReset();
    ConsoleInit();
    if (drawn) HostScreenRenderTo(pipe[1]);
    EXPECT_EQ(ScreenDrawn(), drawn);
    SetWholeScreenWindow();
    ClearWindow();
    CopyProgress progress;
    BeginCopyProgress(progress, "BIG.PKT");
    ShowCopyProgress(progress, 1000, 3000);
    ShowCopyProgress(progress, 2000, 3000);
    EXPECT_EQ(CellsNow(Place::StatusRow, Place::StatusColumn, 40),
              drawn ? "Status: BIG.PKT       -  67% bearbeitet." : blank);
    EXPECT_EQ(CellsNow(Place::BarRow, Place::BarColumn, Place::BarWidth),
              drawn ? Bar(41) : std::string(Place::BarWidth, ' '));
    // Any use of the console puts it first, where it was deferred.
    EXPECT_EQ(WhereX(), Place::BarColumn + Place::BarWidth);
    EXPECT_EQ(CellsNow(Place::StatusRow, Place::StatusColumn, 40), "Status: BIG.PKT       -  67% bearbeitet.");
    EXPECT_EQ(CellsNow(Place::BarRow, Place::BarColumn, Place::BarWidth), Bar(41));
    ShowCopyProgress(progress, 3000, 3000);
    EndCopyProgress(progress);
    EXPECT_EQ(CellsNow(Place::StatusRow, Place::StatusColumn, 40),
              std::string("Status: Scannvorgang l\x84uft              "));
    EXPECT_EQ(CellsNow(Place::BarRow, Place::BarColumn, Place::BarWidth), Bar(0));
    HostScreenRenderTo(-1);
    close(pipe[0]);
    close(pipe[1]);
  }
}

}  // namespace
