// The end of a normal run: closing lines, semaphore files with their test
// traces, and the screen handed back cleared in the start colour.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/screen/screen.h"
#include "gateway/log/log.h"
#include "gateway/run.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/services.h"
#include "platform/textfile.h"
#include "support/netcall.h"
#include "support/scratch_dir.h"

namespace {

// What a terminal shows of row 1 after each screen flush: the renderer's
// output, one record per flush, replayed on a grid of cells.
class TopRowRecorder {
 public:
  TopRowRecorder() {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
    grid_.assign(ScreenRows, std::vector<std::string>(ScreenColumns, " "));
  }
  ~TopRowRecorder() {
    HostScreenRenderTo(-1);
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  bool Ok() const { return fds_[0] >= 0; }
  void Attach() { HostScreenRenderTo(fds_[0]); }

  // Row 1 (UTF-8, trailing blanks cut) after every flush since Attach.
  std::vector<std::string> Rows() {
    HostScreenRenderTo(-1);
    std::vector<std::string> rows;
    std::vector<char> buf(1 << 18);
    for (;;) {
      ssize_t n = recv(fds_[1], buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      Apply(std::string(buf.data(), static_cast<size_t>(n)));
      std::string row;
      for (const std::string& cell : grid_[0]) row += cell;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    return rows;
  }

 private:
  void Apply(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= '@' && s[j] <= '~')) ++j;
        if (j < s.size() && s[j] == 'H') {
          std::string params = s.substr(i + 2, j - i - 2);
          size_t semi = params.find(';');
          row_ = std::stoi(params.substr(0, semi)) - 1;
          column_ = std::stoi(params.substr(semi + 1)) - 1;
        }
        i = j + 1;
        continue;
      }
      size_t len = 1;
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
      if (row_ >= 0 && row_ < ScreenRows && column_ >= 0 && column_ < ScreenColumns)
        grid_[row_][column_] = s.substr(i, len);
      ++column_;
      i += len;
    }
  }

  int fds_[2];
  std::vector<std::vector<std::string>> grid_;
  int row_ = 0, column_ = 0;
};

class FinishRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Make();
    dir_ = scratch_.Root;
    std::filesystem::create_directory(std::filesystem::path(dir_) / "SEMA");
    HostScreenReset();
    HostKeysAtEnd(true);
    ConsoleInit();
    ClearConfiguration();
    TestMode = false;
    GatewaySettings.SemaphoreDir = "SEMA";
    GatewaySettings.SemaphoreNames[1] = "MCMSCAN.ALL";
    ASSERT_EQ(TextCreate(NetcallLog, "LOG.TXT"), 0);
  }
  void TearDown() override {
    TestMode = false;
    if (TextIsOpen(NetcallLog)) TextClose(NetcallLog);
    HostScreenReset();
    scratch_.Remove();
  }
  std::string Read(const std::string& rel) const {
    std::ifstream f(std::filesystem::path(dir_) / rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(std::filesystem::path(dir_) / rel); }

  std::string dir_;
  kt::ScratchDir scratch_;
};

TEST_F(FinishRunTest, ClearsTheScreenInTheStartColourAndPutsTheCursorAtTheTop) {
  SavedTextAttr = 0x1E;
  SaveCursorShape();
  SetCursorShape();
  ASSERT_FALSE(HostCursorVisible());
  // The run's screen: the frame, and the log window as the current window.
  FrameColour = 0x70;
  TitleColour = 0x7F;
  LogWindowColour = 0x7E;
  DrawFrame();
  SetLogWindow();
  ConsoleWrite("a line in the log window");
  ConsoleFlush();

  FinishRun();

  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(HostScreenText(column, row, 1), " ") << column << "," << row;
      ASSERT_EQ(HostScreenAttr(column, row), 0x1E) << column << "," << row;
    }
  EXPECT_EQ(TextAttr(), 0x1E);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  WindowRect w = CurrentWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  // What the terminal shows: the cursor at the top-left corner, shown again.
  int column = 0, row = 0;
  HostScreenCursor(column, row);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(row, 1);
  EXPECT_TRUE(HostCursorVisible());

  auto log = kt::SplitLines(Read("LOG.TXT"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(kt::MaskTime(log[0]), "+ HH:MM:SS  mail transfer completed");
  EXPECT_EQ(kt::MaskTime(log[1]), "- HH:MM:SS  exiting");
  EXPECT_FALSE(TextIsOpen(NetcallLog));
  EXPECT_TRUE(Exists("SEMA/MCMSCAN.ALL"));
  EXPECT_EQ(Read("SEMA/MCMSCAN.ALL"), "");
}

TEST_F(FinishRunTest, TestModeTracesTheSemaphoreDirectoryAndEachName) {
  struct Case {
    const char* Name;
    const char* Dir;
    const char* Names[3];
    std::vector<std::string> Traces;
    std::vector<std::string> Files;
  };
  const Case cases[] = {
      // The file operation's own traces follow each name that is given.
      {"DefaultNames",
       "SEMA",
       {"MCMSCAN.ALL", "", ""},
       {"DATEI : SEMAPHORE=SEMA <TASTE>", "DATEI : SEMAPHOR[1]=\"MCMSCAN.ALL\" <TASTE>",
        "DATEI : F SEMA\\MCMSCAN.ALL <TASTE>", "DATEI : C SEMA\\MCMSCAN.ALL <TASTE>",
        "DATEI : D SEMA\\MCMSCAN.ALL <TASTE>", "DATEI : SEMAPHOR[2]=\"\" <TASTE>",
        "DATEI : SEMAPHOR[3]=\"\" <TASTE>"},
       {"MCMSCAN.ALL"}},
      {"FirstNameEmpty",
       "SEMA",
       {"", "B.SEM", ""},
       {"DATEI : SEMAPHORE=SEMA <TASTE>", "DATEI : SEMAPHOR[1]=\"\" <TASTE>",
        "DATEI : SEMAPHOR[2]=\"B.SEM\" <TASTE>", "DATEI : F SEMA\\B.SEM <TASTE>",
        "DATEI : C SEMA\\B.SEM <TASTE>", "DATEI : D SEMA\\B.SEM <TASTE>",
        "DATEI : SEMAPHOR[3]=\"\" <TASTE>"},
       {"B.SEM"}},
      {"NoDirectory", "", {"MCMSCAN.ALL", "", ""}, {"DATEI : SEMAPHORE= <TASTE>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HostScreenReset();
    HostKeysAtEnd(true);
    ConsoleInit();
    if (!TextIsOpen(NetcallLog)) {
      ASSERT_EQ(TextCreate(NetcallLog, "LOG.TXT"), 0);
    }
    std::filesystem::remove_all(std::filesystem::path(dir_) / "SEMA");
    std::filesystem::create_directory(std::filesystem::path(dir_) / "SEMA");
    GatewaySettings.SemaphoreDir = c.Dir;
    for (int n = 1; n <= 3; ++n) GatewaySettings.SemaphoreNames[n] = c.Names[n - 1];
    TestMode = true;
    TopRowRecorder recorder;
    ASSERT_TRUE(recorder.Ok());
    recorder.Attach();
    // One key per trace, and one more that must be left over.
    HostInjectKeys(std::string(c.Traces.size() + 1, 'k'));

    FinishRun();
    TestMode = false;

    EXPECT_EQ(HostPendingKeys(), 1u);
    std::vector<std::string> traces;
    for (const std::string& row : recorder.Rows())
      if (row.rfind("DATEI : ", 0) == 0 && (traces.empty() || traces.back() != row)) traces.push_back(row);
    EXPECT_EQ(traces, c.Traces);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir_) / "SEMA"))
      files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.Files);
  }
}

}  // namespace
