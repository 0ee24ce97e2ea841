// The screen on a real pseudo-terminal and on a pipe, what a flush sends,
// and keys from a terminal, from a pipe and at the end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/posix.h"
#include "platform/services.h"
#include "support/vt.h"

namespace {

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// Everything the other side writes until it closes (EIO on a pty master).
std::string ReadToEnd(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, n);
  }
  return all;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A child on a fresh pseudo-terminal with the screen started, and a pipe
// from it back to the test.
struct PtyChild {
  pid_t Pid = -1;
  int Master = -1;
  int Back = -1;  // the test's end of the pipe
};

template <class Body>
PtyChild StartOnPty(Body body) {
  PtyChild c;
  int back[2];
  if (pipe(back) != 0) return c;
  c.Pid = forkpty(&c.Master, nullptr, nullptr, nullptr);
  if (c.Pid == 0) {
    close(back[0]);
    HostScreenReset();
    PosixScreenStart();
    body(back[1]);
    _exit(0);
  }
  close(back[1]);
  c.Back = back[0];
  return c;
}

// Draws a small frame in colours, as the run's screen does.
void DrawSample() {
  ConsoleInit();
  SetTextAttr(0x1E);  // yellow on blue
  Window(1, 1, 80, 25);
  GotoXY(3, 2);
  ConsoleWrite("┌──┐"_cp437);
  GotoXY(3, 3);
  SetTextAttr(0x4F);  // bright white on red
  ConsoleWrite("│äß│"_cp437);
  GotoXY(3, 4);
  SetTextAttr(0x07);
  ConsoleWrite("█░▒"_cp437);
  ConsoleFlush();
}

TEST(TerminalTest, FrameAndColoursReachAPseudoTerminalAndItIsGivenBack) {
  int master = -1;
  struct termios before;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tcgetattr(STDIN_FILENO, &before);
    HostScreenReset();
    PosixScreenStart();
    struct termios during;
    tcgetattr(STDIN_FILENO, &during);
    bool raw = (during.c_lflag & (ICANON | ECHO)) == 0;
    bool screen = DosHandleIsScreen(StdOutHandle);
    ConsoleInit();
    ConsoleFlush();  // the blank screen first: the sample then goes as changes
    DrawSample();
    SetCursorShapeByte(0, 37);
    SetCursorShapeByte(1, 37);
    ConsoleFlush();
    PosixScreenEnd();
    struct termios after;
    tcgetattr(STDIN_FILENO, &after);
    bool restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag;
    _exit(raw && screen && restored ? 0 : 1);
  }
  std::string out = ReadToEnd(master);
  int status = WaitStatus(pid);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "raw input, screen handle or restored modes";
  // Cleared at start, colours as SGR codes of the 16 colours, UTF-8 glyphs.
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2;3H\x1b[93;44m" + U8(u8"┌──┐")), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[3;3H\x1b[97;41m" + U8(u8"│äß│")), std::string::npos);
  EXPECT_NE(out.find("\x1b[4;3H\x1b[37;40m" + U8(u8"█░▒")), std::string::npos);
  // Cursor shape 37 hides the cursor; the end shows it again and resets.
  size_t hidden = out.find("\x1b[?25l");
  size_t shown = out.rfind("\x1b[?25h");
  ASSERT_NE(hidden, std::string::npos);
  ASSERT_NE(shown, std::string::npos);
  EXPECT_LT(hidden, shown);
  EXPECT_NE(out.find("\x1b[0m", hidden), std::string::npos);
}

// A line for standard error on the terminal the screen is drawn on would
// land inside the screen: it waits until the terminal is given back.
TEST(TerminalTest, ANoteForStandardErrorComesAfterTheScreen) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HostScreenReset();
    PosixScreenStart();
    DrawSample();
    HostNote("KOPPEL: a note \x84");
    ConsoleWrite("after the note");
    ConsoleFlush();
    PosixScreenEnd();
    _exit(0);
  }
  std::string out = ReadToEnd(master);
  int status = WaitStatus(pid);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  size_t drawn = out.find("after the note");
  size_t givenBack = out.rfind("\x1b[?7h");
  size_t note = out.find("KOPPEL: a note " + U8(u8"\u00e4"));
  ASSERT_NE(drawn, std::string::npos) << out;
  ASSERT_NE(givenBack, std::string::npos) << out;
  ASSERT_NE(note, std::string::npos) << out;
  EXPECT_LT(drawn, givenBack);
  EXPECT_LT(givenBack, note);
}

class TerminalSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminalSignalTest, TerminalIsGivenBack) {
  const int sig = GetParam();
  PtyChild c = StartOnPty([](int back) {
    DrawSample();
    SetCursorShapeByte(1, 37);
    ConsoleFlush();
    (void)!write(back, "r", 1);
    for (;;) pause();
  });
  ASSERT_GE(c.Pid, 0);
  char ready;
  ASSERT_EQ(read(c.Back, &ready, 1), 1);
  close(c.Back);
  struct termios during;
  ASSERT_EQ(tcgetattr(c.Master, &during), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  kill(c.Pid, sig);
  std::string out = ReadToEnd(c.Master);
  int status = WaitStatus(c.Pid);
  struct termios after;
  ASSERT_EQ(tcgetattr(c.Master, &after), 0);
  close(c.Master);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  size_t hidden = out.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos);
  EXPECT_NE(out.find("\x1b[?7h", hidden), std::string::npos);  // line wrap back on
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, TerminalSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// A terminal's last picture is the same whether the renderer held flushes
// back or sent each, at a normal end and at the end by a signal; held back,
// less was sent.
class TerminalEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(TerminalEndTest, LastPictureIsTheSameThrottledOrNot) {
  const bool bySignal = GetParam();
  struct Seen {
    std::string Picture;
    size_t Bytes = 0;
  };
  auto run = [bySignal](int throttle) {
    PtyChild c = StartOnPty([throttle, bySignal](int back) {
      HostScreenThrottle(throttle);
      DrawSample();
      SetCursorShapeByte(1, 37);
      // A bar that grows and a figure written over and over, as a copy
      // draws them.
      for (int i = 0; i < 62; ++i) {
        GotoXY(static_cast<uint8_t>(9 + i), 20);
        ConsoleWrite("█"_cp437);
        ConsoleFlush();
        GotoXY(10, 19);
        std::string figure = "Status: " + std::to_string(i) + " %";
        ConsoleWrite(figure.c_str());
        ConsoleFlush();
      }
      GotoXY(10, 19);
      ConsoleWrite("Status: fertig");
      ConsoleFlush();
      close(back);
      if (bySignal) raise(SIGTERM);
      PosixScreenEnd();
    });
    Seen seen;
    EXPECT_GE(c.Pid, 0);
    close(c.Back);
    std::string out = ReadToEnd(c.Master);
    int status = WaitStatus(c.Pid);
    close(c.Master);
    EXPECT_EQ(WIFSIGNALED(status), bySignal);
    kt::VtScreen vt;
    vt.Feed(out);
    EXPECT_EQ(vt.Unknown, 0u);
    seen.Picture = vt.Picture();
    seen.Bytes = out.size();
    return seen;
  };
  Seen plain = run(0);
  Seen held = run(3600 * 1000);
  EXPECT_EQ(held.Picture, plain.Picture);
  EXPECT_NE(plain.Picture.find("Status: fertig"), std::string::npos);
  std::string bar;
  for (int i = 0; i < 62; ++i) bar += U8(u8"█");
  EXPECT_NE(plain.Picture.find(bar), std::string::npos);
  EXPECT_LT(held.Bytes, plain.Bytes);
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalEndTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "BySignal" : "Normal"); });

// Runs body in a child whose standard output is a pipe, with the screen
// started; the child's exit code is body's result. What reached the pipe.
template <class Body>
std::string OnAPipe(Body body, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    HostScreenReset();
    PosixScreenStart();
    _exit(body());
  }
  close(fds[1]);
  std::string out = ReadToEnd(fds[0]);
  close(fds[0]);
  status = WaitStatus(pid);
  return out;
}

TEST(TerminalTest, FinalScreenReachesAPipeOnce) {
  int status;
  std::string out = OnAPipe(
      [] {
        bool screen = DosHandleIsScreen(StdOutHandle);
        ConsoleInit();
        ConsoleNewLine();
        ConsoleWrite("KOPPEL   Grüße"_cp437);
        GotoXY(8, 5);
        SetTextAttr(0x1F);
        ConsoleWrite("┌──┐   "_cp437);  // trailing blanks are cut
        GotoXY(1, 7);
        ConsoleWrite("   ");  // a blank row below the last text is not written
        ConsoleFlush();
        PosixScreenEnd();
        PosixScreenEnd();
        return screen ? 1 : 0;
      },
      status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a pipe is not the screen";
  EXPECT_EQ(out, U8(u8"\nKOPPEL   Grüße\n\n\n       ┌──┐\n"));
}

TEST(TerminalTest, EmptyScreenWritesNothingToAPipe) {
  int status;
  std::string out = OnAPipe(
      [] {
        PosixScreenEnd();
        return 0;
      },
      status);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(out, "");
}

TEST(TerminalTest, FinalScreenReachesAPipeWhenASignalEndsTheRun) {
  int status;
  std::string out = OnAPipe(
      [] {
        ConsoleInit();
        GotoXY(3, 2);
        ConsoleWrite("│äß│"_cp437);
        ConsoleFlush();
        raise(SIGTERM);
        return 0;
      },
      status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(out, U8(u8"\n  │äß│\n"));
}

// The renderer attached to a pipe in-process: what each flush costs.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    HostScreenReset();
    HostKeysAtEnd(true);
    ConsoleInit();
    HostScreenRenderTo(fds_[1]);
  }
  void TearDown() override {
    HostScreenReset();
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Sent() {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) all.append(buf, n);
    return all;
  }
  int fds_[2];
};

TEST_F(RenderTest, FlushSendsOnlyWhatChanged) {
  ConsoleFlush();
  std::string first = Sent();
  EXPECT_GE(first.size(), 2000u);  // every cell once
  ConsoleFlush();
  EXPECT_EQ(Sent(), "");  // nothing changed, nothing sent
  GotoXY(40, 12);
  ConsoleWrite("Q");
  ConsoleFlush();
  std::string one = Sent();
  EXPECT_NE(one.find("\x1b[12;40HQ"), std::string::npos) << one;
  EXPECT_LT(one.size(), 20u);
  // The same character again changes nothing on the terminal but the cursor.
  GotoXY(40, 12);
  ConsoleWrite("Q");
  GotoXY(1, 1);
  ConsoleFlush();
  EXPECT_EQ(Sent(), "\x1b[1;1H");
}

// Held back by the throttle, changes go out as one write when a key is
// looked for (the pause after a fatal error waits so), or shown at once.
TEST_F(RenderTest, HeldBackChangesGoOutBeforeAKeyIsLookedFor) {
  HostScreenThrottle(3600 * 1000);
  ConsoleFlush();
  Sent();
  for (int i = 0; i < 10; ++i) {
    GotoXY(40, 12);
    ConsoleWrite(std::to_string(i).c_str());
    ConsoleFlush();
  }
  EXPECT_EQ(Sent(), "");
  const uint64_t writes = HostScreenWrites();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(Sent(), "\x1b[12;40H9");
  EXPECT_EQ(HostScreenWrites(), writes + 1);
  GotoXY(1, 1);
  ConsoleWrite("x");
  ConsoleFlush();
  EXPECT_EQ(Sent(), "");
  ConsoleShow();
  EXPECT_EQ(Sent(), "\x1b[1;1Hx");
  HostScreenThrottle(0);
  GotoXY(1, 2);
  ConsoleWrite("y");
  ConsoleFlush();
  EXPECT_EQ(Sent(), "\x1b[2;1Hy");
}

TEST_F(RenderTest, ProgressBarCostsTheSameForEveryCell) {
  ConsoleFlush();
  Sent();
  SetCursorShapeByte(1, 37);  // the run hides the cursor
  ConsoleFlush();
  EXPECT_EQ(Sent(), "\x1b[?25l");
  GotoXY(9, 20);
  for (int i = 0; i < 62; ++i) {
    ConsoleWrite("█"_cp437);
    ConsoleFlush();
    std::string cell = Sent();
    EXPECT_EQ(cell.find(U8(u8"█")), cell.size() - 3) << i;
    EXPECT_LE(cell.size(), 12u) << i;
  }
}

TEST_F(RenderTest, NearbyChangesAreSentAsOneRun) {
  ConsoleFlush();
  Sent();
  SetCursorShapeByte(1, 37);
  GotoXY(10, 5);
  ConsoleWrite("a");
  GotoXY(13, 5);
  ConsoleWrite("b");
  GotoXY(70, 5);
  ConsoleWrite("c");
  ConsoleFlush();
  EXPECT_EQ(Sent(), "\x1b[5;10Ha  b\x1b[5;70Hc\x1b[?25l");
}

TEST_F(RenderTest, SixteenForegroundAndEightBackgroundColours) {
  ConsoleFlush();
  Sent();
  SetCursorShapeByte(1, 37);
  const struct {
    uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[37;40m"}, {0x0F, "\x1b[97;40m"}, {0x01, "\x1b[34;40m"}, {0x0C, "\x1b[91;40m"},
      {0x1E, "\x1b[93;44m"}, {0x30, "\x1b[30;46m"}, {0x6A, "\x1b[92;43m"}, {0xF0, "\x1b[30;47m"},
  };
  GotoXY(1, 1);
  SetTextAttr(0x75);  // a colour none of the cases has
  ConsoleWrite(" ");
  ConsoleFlush();
  Sent();
  for (const auto& c : cases) {
    GotoXY(1, 1);
    SetTextAttr(c.attr);
    ConsoleWrite("x");
    ConsoleFlush();
    EXPECT_NE(Sent().find(std::string(c.sgr) + "x"), std::string::npos) << int(c.attr);
    SetTextAttr(0x75);
    GotoXY(1, 1);
    ConsoleWrite(" ");
    ConsoleFlush();
    Sent();
  }
}

TEST(Cp437Test, EveryCodeHasItsUnicodeForm) {
  EXPECT_EQ(Cp437ToUtf8("┌─┐│└┘├┤╔═╗║╚╝"_cp437), U8(u8"┌─┐│└┘├┤╔═╗║╚╝"));
  EXPECT_EQ(Cp437ToUtf8("äöüÄÖÜß"_cp437), U8(u8"äöüÄÖÜß"));
  EXPECT_EQ(Cp437ToUtf8("█░▒▓"_cp437), U8(u8"█░▒▓"));
  EXPECT_EQ(Cp437ToUtf8("\x01\x1A\x7F"), std::string("\xE2\x98\xBA\xE2\x86\x92\xE2\x8C\x82")  /* the glyphs of 01, 1A, 7F */);
  EXPECT_EQ(Cp437ToUtf8(std::string("\0", 1)), " ");  // an empty cell shows blank
  std::string all;
  for (int i = 32; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string utf8 = Cp437ToUtf8(all);
  // One Unicode character per code, none of them a control code.
  size_t chars = 0;
  for (unsigned char b : utf8) chars += (b & 0xC0) != 0x80;
  EXPECT_EQ(chars, 224u);
}

// Standard input replaced by a pipe while the test runs.
class StdinPipe {
 public:
  explicit StdinPipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    writer_ = fds[1];
    saved_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    HostScreenReset();
  }
  void CloseWriter() {
    close(writer_);
    writer_ = -1;
  }
  ~StdinPipe() {
    if (writer_ >= 0) close(writer_);
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    HostScreenReset();
  }

 private:
  int writer_;
  int saved_;
};

TEST(KeyTest, PipeGivesItsBytesAsKeysThenEnterForever) {
  StdinPipe in(std::string("a\0\x1b[A\n", 6));
  in.CloseWriter();
  std::vector<int> got;
  while (KeyWaiting()) got.push_back(ReadKeyCode());
  EXPECT_EQ(got, (std::vector<int>{'a', 0, 27, '[', 'A', '\n'}));
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_EQ(ReadKeyCode(), 13);
  EXPECT_FALSE(KeyWaiting());
}

TEST(KeyTest, NothingWaitingOnAnOpenPipeDoesNotBlock) {
  StdinPipe in("");
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(KeyWaiting());
}

TEST(KeyTest, InjectedKeysComeFirst) {
  StdinPipe in("p");
  in.CloseWriter();
  HostInjectKeys(std::string("\0;", 2));  // F1
  EXPECT_EQ(HostPendingKeys(), 2u);
  EXPECT_EQ(ReadKeyCode(), 0);
  EXPECT_EQ(ReadKeyCode(), 59);
  EXPECT_EQ(ReadKeyCode(), 'p');
  EXPECT_EQ(ReadKeyCode(), 13);
}

TEST(KeyTest, AbsentStandardInputCountsAsItsEnd) {
  int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);
  HostScreenReset();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 13);
  dup2(saved, STDIN_FILENO);
  close(saved);
  HostScreenReset();
}

TEST(KeyTest, TerminalKeysArriveAsPcCodes) {
  PtyChild c = StartOnPty([](int back) {
    (void)!write(back, "R", 1);
    std::string codes;
    for (int i = 0; i < 18; ++i) codes.push_back(static_cast<char>(ReadKeyCode()));
    (void)!write(back, codes.data(), codes.size());
    close(back);
    PosixScreenEnd();
  });
  ASSERT_GE(c.Pid, 0);
  char ready;
  ASSERT_EQ(read(c.Back, &ready, 1), 1);
  // Up, F5, Delete, Home (two forms), F1, Enter, a, Backspace, ä, Esc. A
  // control code's graphic form (the smiley of 01) is no key.
  std::string typed = "\x1b[A\x1b[15~\x1b[3~\x1b[H\x1bOH\x1bOPz\r" "a\x7f" + U8(u8"☺ä") + "\x1b";
  ASSERT_EQ(write(c.Master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string codes = ReadToEnd(c.Back);
  close(c.Back);
  ReadToEnd(c.Master);
  close(c.Master);
  WaitStatus(c.Pid);
  std::vector<int> got(codes.begin(), codes.end());
  for (int& g : got) g &= 0xFF;
  EXPECT_EQ(got, (std::vector<int>{0, 72, 0, 63, 0, 83, 0, 71, 0, 71, 0, 59, 'z', 13, 'a', 8, 0x84, 27}));
}

}  // namespace
