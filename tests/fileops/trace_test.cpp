// What the screen shows at each test-mode prompt of the file operations.
//
// The keyboard of the POSIX screen waits for a key with poll() on standard
// input; this binary's own poll() sees each such wait first, which is the
// moment a prompt stands on the screen, and takes a picture of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace {
std::function<void()> KeyWaitHook;
}  // namespace

// The C library declares poll's array write-only, which it is not.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (KeyWaitHook && count == 1 && fds[0].fd == STDIN_FILENO && timeout < 0) KeyWaitHook();
  if (timeout < 0) return ppoll(fds, count, nullptr, nullptr);
  struct timespec ts = {timeout / 1000, (timeout % 1000) * 1000000L};
  return ppoll(fds, count, &ts, nullptr);
}

namespace {

using ft::FileOpsTest;
namespace fs = std::filesystem;

const char ClosingStatus[] = "Status: Scannvorgang läuft              ";

struct Prompt {
  std::string Text;    // what stands between "DATEI : " and " <TASTE>"
  std::string Status;  // the 40 characters of the status line
  int Bar;             // filled cells of the bar, -1 when broken
};

// Runs the operation in test mode with a key ready for every prompt and a
// picture of the screen taken at each; hook, if given, runs at the prompt
// of that number (0-based) after the picture.
class TraceTest : public FileOpsTest {
 protected:
  void SetUp() override {
    FileOpsTest::SetUp();
    SavedStdin = dup(STDIN_FILENO);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string keys(256, '\r');
    ASSERT_EQ(write(p[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(p[1]);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    HostScreenReset();  // standard input seen afresh
    HostKeysAtEnd(false);
    KeyWaitHook = [this] {
      std::string row = ft::Row(1, 1, 80);
      Prompt p;
      const std::string head = "DATEI : ";
      size_t end = row.find(" <TASTE>");
      p.Text = row.compare(0, head.size(), head) == 0 && end != std::string::npos
                   ? row.substr(head.size(), end - head.size())
                   : "?" + row;
      p.Status = ft::StatusLine();
      p.Bar = ft::BarFill();
      Prompts.push_back(p);
      if (AtPrompt) AtPrompt(Prompts.size() - 1);
    };
    TestMode = true;
  }
  void TearDown() override {
    KeyWaitHook = nullptr;
    TestMode = false;
    dup2(SavedStdin, STDIN_FILENO);
    close(SavedStdin);
    HostScreenReset();
    FileOpsTest::TearDown();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const Prompt& p : Prompts) t.push_back(p.Text);
    return t;
  }
  // The path as the full-path expansion gives it.
  std::string Expanded(const std::string& rel) const {
    std::string s = "C:" + Root + "/" + rel;
    for (char& c : s) {
      if (c == '/') c = '\\';
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
  }

  int SavedStdin = -1;
  std::vector<Prompt> Prompts;
  std::function<void(size_t)> AtPrompt;
};

TEST_F(TraceTest, CopyShowsEveryStepAndTheProgressOfEachBlock) {
  std::string src = Path("SRC.PKT");
  ft::WriteBytes(src, ft::Pattern(5000));
  ASSERT_TRUE(CopyFile(src.c_str(), "dst.pkt"));
  std::string full = Expanded("DST.PKT");
  std::vector<std::string> expected = {
      "O " + src,  "C " + full, "R " + src,  "W " + full, "R " + src,
      "W " + full, "R " + src,  "W " + full, "R " + src,  "W " + full,
      "T " + full, "D " + full, "D " + src};
  EXPECT_EQ(Texts(), expected);
  ASSERT_EQ(Prompts.size(), expected.size());
  // Nothing is drawn before the first block.
  EXPECT_EQ(Prompts[1].Status, std::string(40, ' '));
  // Blocks of 2048, 2048 and 904 bytes, then the empty read.
  const struct {
    size_t Prompt;
    const char* Percent;
    int Bar;
  } shown[] = {{4, " 41", 25}, {6, " 82", 50}, {8, "100", 62}, {9, "100", 62}};
  for (const auto& s : shown) {
    SCOPED_TRACE(s.Prompt);
    EXPECT_EQ(Prompts[s.Prompt].Status,
              std::string("Status: SRC.PKT       - ") + s.Percent + "% bearbeitet.");
    EXPECT_EQ(Prompts[s.Prompt].Bar, s.Bar);
  }
  EXPECT_EQ(Prompts[10].Status, ClosingStatus);
  EXPECT_EQ(Prompts[10].Bar, 0);
  EXPECT_EQ(ft::ReadBytes(Path("DST.PKT")), ft::Pattern(5000));
}

TEST_F(TraceTest, TheEmptyLastReadIsShownAgain) {
  // The pass of the final empty read draws the status line and the bar once
  // more; blanking both at its write prompt makes that redraw visible to a
  // renderer attached at that moment.
  char tmpl[] = "/tmp/krXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  std::string src = Path("TWO.PKT");
  ft::WriteBytes(src, ft::Pattern(2048));
  AtPrompt = [fd](size_t n) {
    if (n != 5) return;  // O C R W R [W]
    for (int c = 1; c <= 80; ++c) {
      ScreenPut(static_cast<uint8_t>(c - 1), Place::StatusRow - 1, ' ', 7);
      ScreenPut(static_cast<uint8_t>(c - 1), Place::BarRow - 1, ' ', 7);
    }
    HostScreenRenderTo(fd);
  };
  ASSERT_TRUE(CopyFile(src.c_str(), Path("OUT.PKT").c_str()));
  HostScreenRenderTo(-1);
  ASSERT_EQ(Prompts.size(), 9u);
  EXPECT_EQ(Prompts[4].Status, "Status: TWO.PKT       - 100% bearbeitet.");
  EXPECT_EQ(Prompts[4].Bar, 62);
  std::string sent(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  close(fd);
  EXPECT_NE(sent.find("100% bearbeitet."), std::string::npos);
  size_t full = 0;
  const std::string cell = Cp437ToUtf8("\xDB");
  for (size_t at = sent.find(cell); at != std::string::npos; at = sent.find(cell, at + 1)) ++full;
  EXPECT_EQ(full, 62u);
}

TEST_F(TraceTest, StatusLineNameFieldIsThirteenCharacters) {
  fs::create_directories(Path("SUB"));
  const struct {
    const char* File;
    const char* Field;
  } cases[] = {
      {"A.PKT", "A.PKT        "},
      {"12345678.PKT", "12345678.PKT "},
      {"README", "README       "},
      {"LONGERNAME.TEXT", "LONGERNA.TEX "},
      {"low.pkt", "low.pkt      "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Prompts.clear();
    ft::WriteBytes(Path(std::string("SUB/") + c.File), "data");
    std::string src = Path(std::string("SUB/") + c.File);
    ASSERT_TRUE(CopyFile(src.c_str(), Path("OUT.PKT").c_str()));
    ASSERT_GE(Prompts.size(), 5u);
    EXPECT_EQ(Prompts[4].Status, std::string("Status: ") + c.Field + " - 100% bearbeitet.");
  }
}

TEST_F(TraceTest, EmptySourceShowsACompleteCopy) {
  std::string src = Path("EMPTY.PKT");
  ft::WriteBytes(src, "");
  ft::SetStamp(src, 1300000000, 0);
  ASSERT_TRUE(CopyFile(src.c_str(), Path("E2.PKT").c_str()));
  std::string full = Expanded("E2.PKT");
  std::vector<std::string> expected = {"O " + src,  "C " + full, "R " + src,
                                       "W " + full, "T " + full, "D " + full,
                                       "D " + src};
  EXPECT_EQ(Texts(), expected);
  ASSERT_EQ(Prompts.size(), expected.size());
  EXPECT_EQ(Prompts[4].Status, ClosingStatus);
  EXPECT_EQ(ft::ReadBytes(Path("E2.PKT")), "");
  EXPECT_EQ(ft::StampOf(Path("E2.PKT")).Seconds, 1300000000);
}

TEST_F(TraceTest, EmptySourceDrawsHundredPercentAndAFullBar) {
  std::string src = Path("EMPTY.PKT");
  ft::WriteBytes(src, "");
  char tmpl[] = "/tmp/krXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  AtPrompt = [fd](size_t n) {
    if (n == 3) HostScreenRenderTo(fd);  // O C R [W]
  };
  ASSERT_TRUE(CopyFile(src.c_str(), Path("E2.PKT").c_str()));
  HostScreenRenderTo(-1);
  std::string sent(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  close(fd);
  EXPECT_NE(sent.find("100% bearbeitet."), std::string::npos);
  size_t full = 0;
  const std::string cell = Cp437ToUtf8("\xDB");
  for (size_t at = sent.find(cell); at != std::string::npos; at = sent.find(cell, at + 1)) ++full;
  EXPECT_EQ(full, 62u);
}

TEST_F(TraceTest, FailedCopyTracesTheRemovalOfItsTarget) {
  std::string src = Path("IN.PKT");
  ft::WriteBytes(src, ft::Pattern(5000));
  bool result;
  {
    ft::FileSizeLimit hold(4096);
    result = CopyFile(src.c_str(), Path("OUT.PKT").c_str());
  }
  EXPECT_FALSE(result);
  std::string full = Expanded("OUT.PKT");
  std::vector<std::string> expected = {"O " + src,  "C " + full, "R " + src, "W " + full,
                                       "R " + src,  "W " + full, "R " + src, "W " + full,
                                       "T " + full, "E " + full};
  EXPECT_EQ(Texts(), expected);
  EXPECT_FALSE(fs::exists(Path("OUT.PKT")));
}

TEST_F(TraceTest, EarlyFailuresStopAtTheirStep) {
  ft::WriteBytes(Path("OK.PKT"), "ok");
  std::string ok = Path("OK.PKT");
  std::string none = Path("NONE.PKT");
  EXPECT_FALSE(CopyFile(none.c_str(), Path("X.PKT").c_str()));
  EXPECT_EQ(Texts(), std::vector<std::string>{"O " + none});
  Prompts.clear();
  EXPECT_FALSE(CopyFile(ok.c_str(), Path("NODIR/X.PKT").c_str()));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"O " + ok, "C " + Expanded("NODIR/X.PKT")}));
  Prompts.clear();
  EXPECT_FALSE(CopyFile(ok.c_str(), "Q:\\X.PKT"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"O " + ok});
}

TEST_F(TraceTest, MoveTracesTheDeleteAfterTheCopy) {
  std::string src = Path("M.PKT");
  ft::WriteBytes(src, "m");
  ASSERT_TRUE(MoveFile(src.c_str(), Path("N.PKT").c_str()));
  std::string full = Expanded("N.PKT");
  std::vector<std::string> expected = {"O " + src,  "C " + full, "R " + src,  "W " + full,
                                       "R " + src,  "W " + full, "T " + full, "D " + full,
                                       "D " + src,  "E " + src};
  EXPECT_EQ(Texts(), expected);
}

TEST_F(TraceTest, AppendLineTracesEachStep) {
  std::string name = Path("A.FLO");
  ASSERT_TRUE(AppendLine(name.c_str(), "first"));
  ASSERT_TRUE(AppendLine(name.c_str(), "second"));
  ASSERT_TRUE(AppendLine(name.c_str(), ""));
  std::vector<std::string> expected = {"F " + name, "C " + name, "W " + name, "D " + name,
                                       "F " + name, "A " + name, "W " + name, "D " + name,
                                       "F " + name, "A " + name, "D " + name};
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(ft::ReadBytes(name), "first\r\nsecond\r\n");
}

TEST_F(TraceTest, AppendTextFileTracesEachLine) {
  std::string in = Path("IN.REQ");
  std::string out = Path("OUT.REQ");
  ft::WriteBytes(in, "a\r\nb\r\n");
  ft::WriteBytes(out, "");
  ASSERT_TRUE(AppendTextFile(in.c_str(), out.c_str()));
  std::vector<std::string> expected = {"O " + in,  "A " + out, "R " + in,  "W " + out,
                                       "R " + in,  "W " + out, "D " + out, "D " + in};
  EXPECT_EQ(Texts(), expected);
}

TEST_F(TraceTest, RenameTracesTheOldName) {
  std::string from = Path("R.REQ");
  ft::WriteBytes(from, "r");
  EXPECT_TRUE(RenameFile(from.c_str(), Path("S.REQ").c_str()));
  EXPECT_EQ(Texts(), std::vector<std::string>{"N " + from});
}

}  // namespace
