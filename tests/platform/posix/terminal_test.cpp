// The screen on a real pseudo-terminal and on a pipe, what a flush sends,
// and keys from a terminal, from a pipe and at the end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/posix.h"
#include "platform/services.h"
#include "support/locales.h"
#include "support/vt.h"

namespace {

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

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
    kt::AsAColourTerminal();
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
    kt::AsAColourTerminal();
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
  std::string out = kt::ReadToEnd(master);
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
    kt::AsAColourTerminal();
    HostScreenReset();
    PosixScreenStart();
    DrawSample();
    HostNote("KOPPEL: a note \x84");
    ConsoleWrite("after the note");
    ConsoleFlush();
    PosixScreenEnd();
    _exit(0);
  }
  std::string out = kt::ReadToEnd(master);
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
  std::string out = kt::ReadToEnd(c.Master);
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
    std::string out = kt::ReadToEnd(c.Master);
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

// --- The terminal as the environment describes it -------------------------

enum class Charset { Utf8, C, Latin1 };

// The environment a child is started with: TERM (nullptr: unset) and the
// locale.
void SetTerminalEnvironment(const char* term, Charset charset) {
  if (term) setenv("TERM", term, 1);
  else unsetenv("TERM");
  unsetenv("NO_COLOR");
  unsetenv("LC_CTYPE");
  unsetenv("LANG");
  unsetenv("LOCPATH");
  switch (charset) {
    case Charset::Utf8: setenv("LC_ALL", "C.UTF-8", 1); break;
    case Charset::C: setenv("LC_ALL", "C", 1); break;
    case Charset::Latin1:
      setenv("LOCPATH", kt::TheLatin1Locale().Dir.c_str(), 1);
      setenv("LC_ALL", kt::Latin1Locale::Name, 1);
      break;
  }
}

// The sample and, one row lower, letters ISO-8859-1 has (ä ü ß ½) and one
// it has not (Σ).
void DrawWideSample() {
  DrawSample();
  GotoXY(3, 5);
  SetTextAttr(0x0E);
  ConsoleWrite("Σ½ Grüße"_cp437);
  ConsoleFlush();
}

// Row 7 from column 41 to the screen's edge: "1234567890" four times.
const std::string kEdgeDigits = "1234567890123456789012345678901234567890";
void DrawToTheEdge() {
  DrawWideSample();
  GotoXY(41, 7);
  ConsoleWrite(kEdgeDigits.c_str());
  ConsoleFlush();
}

// Row 7 as a window of columns shows it.
std::string EdgeRowIn(int columns) {
  return std::string(40, ' ') + kEdgeDigits.substr(0, std::min(columns, 80) - 40);
}

// The rows of a text (UTF-8, "\n" after each), each cut to columns, trailing
// blanks cut, and none after the last that holds text.
std::string CutRows(const std::string& text, int columns) {
  std::vector<std::string> rows;
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    const std::string row = text.substr(from, at - from);
    from = at + 1;
    std::string cut;
    size_t i = 0;
    for (int column = 0; column < columns && i < row.size(); ++column) {
      unsigned char b = static_cast<unsigned char>(row[i]);
      size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      cut += row.substr(i, len);
      i += len;
    }
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    rows.push_back(cut);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

// The 25 rows a terminal shows after bytes (UTF-8), trailing blanks cut.
std::vector<std::string> ShownRows(const std::string& utf8) {
  kt::VtScreen vt;
  vt.Feed(utf8);
  return vt.ShownRows();
}

// The select graphic rendition sequences of bytes, their parameters each.
std::vector<std::string> SgrParameters(const std::string& bytes) {
  std::vector<std::string> found;
  for (size_t i = bytes.find("\x1b["); i != std::string::npos; i = bytes.find("\x1b[", i + 1)) {
    size_t k = i + 2;
    while (k < bytes.size() && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';')) ++k;
    if (k < bytes.size() && bytes[k] == 'm') found.push_back(bytes.substr(i + 2, k - i - 2));
  }
  return found;
}

// A child on a pseudo-terminal of the given size (0x0: none told), in the
// given environment, that draws (the wide sample unless told) and ends;
// what the terminal got.
std::string DrawnOnPty(const char* term, Charset charset, int columns, int rows,
                       void (*draw)() = DrawWideSample) {
  struct winsize ws = {};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return "no pty";
  if (pid == 0) {
    SetTerminalEnvironment(term, charset);
    HostScreenReset();
    PosixScreenStart();
    ConsoleInit();
    draw();
    PosixScreenEnd();
    _exit(0);
  }
  std::string out = kt::ReadToEnd(master);
  WaitStatus(pid);
  close(master);
  return out;
}

struct TermCase {
  const char* Name;
  const char* Term;  // nullptr: unset
  Charset Set;
  bool Draws;        // drawn with cursor moves (else the final screen as text)
  bool Colours;
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.Name; }

class TerminalEnvironmentTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(TerminalEnvironmentTest, BytesFitTheTerminalAndShowTheSameScreen) {
  const TermCase& tc = GetParam();
  if (tc.Set == Charset::Latin1 && kt::TheLatin1Locale().Dir.empty())
    GTEST_SKIP() << "localedef cannot make de_DE.ISO-8859-1 here";
  std::string out = DrawnOnPty(tc.Term, tc.Set, 80, 25);
  std::vector<std::string> want(ScreenRows);
  switch (tc.Set) {
    case Charset::Utf8:
      want[1] = U8(u8"  ┌──┐");
      want[2] = U8(u8"  │äß│");
      want[3] = U8(u8"  █░▒");
      want[4] = U8(u8"  Σ½ Grüße");
      break;
    case Charset::C:
      want[1] = "  +--+";
      want[2] = "  |as|";
      want[3] = "  #.:";
      want[4] = "  S? Gruse";
      break;
    case Charset::Latin1:
      want[1] = "  +--+";
      want[2] = U8(u8"  |äß|");
      want[3] = "  #.:";
      want[4] = U8(u8"  S½ Grüße");
      break;
  }
  EXPECT_EQ(ShownRows(tc.Set == Charset::Latin1 ? kt::Latin1ToUtf8(out) : out), want) << out;
  // Nothing of UTF-8 where the locale has another character set.
  for (unsigned char b : out) {
    if (tc.Set == Charset::C) {
      EXPECT_LT(b, 0x80) << out;
    }
    if (tc.Set == Charset::Latin1 && b >= 0x80) {
      EXPECT_TRUE(b == 0xE4 || b == 0xDF || b == 0xFC || b == 0xBD) << int(b);
    }
  }
  EXPECT_EQ(out.find("KOPPEL:"), std::string::npos);
  if (!tc.Draws) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    return;
  }
  EXPECT_NE(out.find("\x1b[2;1H"), std::string::npos) << out;
  std::vector<std::string> sgr = SgrParameters(out);
  ASSERT_FALSE(sgr.empty());
  if (tc.Colours) {
    EXPECT_NE(std::find(sgr.begin(), sgr.end(), "93;44"), sgr.end()) << out;
  } else {
    for (const std::string& p : sgr) EXPECT_EQ(p, "0") << out;
  }
}

constexpr TermCase kTermCases[] = {
    {"XtermUtf8", "xterm", Charset::Utf8, true, true},
    {"XtermC", "xterm", Charset::C, true, true},
    {"XtermLatin1", "xterm", Charset::Latin1, true, true},
    {"Vt100Utf8", "vt100", Charset::Utf8, true, false},
    {"Vt100C", "vt100", Charset::C, true, false},
    {"Vt100Latin1", "vt100", Charset::Latin1, true, false},
    {"Vt220C", "vt220", Charset::C, true, false},
    {"XtermMonoUtf8", "xterm-mono", Charset::Utf8, true, false},
    {"LinuxUtf8", "linux", Charset::Utf8, true, true},
    {"DumbUtf8", "dumb", Charset::Utf8, false, false},
    {"DumbC", "dumb", Charset::C, false, false},
    {"DumbLatin1", "dumb", Charset::Latin1, false, false},
    {"UnsetUtf8", nullptr, Charset::Utf8, false, false},
    {"UnsetC", nullptr, Charset::C, false, false},
    {"UnsetLatin1", nullptr, Charset::Latin1, false, false},
    {"EmptyUtf8", "", Charset::Utf8, false, false},
};

INSTANTIATE_TEST_SUITE_P(Terms, TerminalEnvironmentTest, ::testing::ValuesIn(kTermCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A locale's name decides where the locale itself is not installed; no
// name at all is the C locale.
TEST(TerminalEnvironmentTest, ALocaleNotInstalledCountsByItsName) {
  const struct {
    const char* Lang;  // nullptr: none of LC_ALL, LC_CTYPE, LANG set
    bool Utf8;
  } cases[] = {
      {"xx_YY.UTF-8", true}, {"xx_YY.utf8@euro", true}, {"xx_YY.ISO-8859-15", false}, {"xx_YY", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    struct winsize ws = {};
    ws.ws_col = 80;
    ws.ws_row = 25;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetTerminalEnvironment("xterm", Charset::Utf8);
      unsetenv("LC_ALL");
      if (c.Lang) setenv("LANG", c.Lang, 1);
      HostScreenReset();
      PosixScreenStart();
      DrawWideSample();
      PosixScreenEnd();
      _exit(0);
    }
    std::string out = kt::ReadToEnd(master);
    WaitStatus(pid);
    close(master);
    std::vector<std::string> rows = ShownRows(out);
    EXPECT_EQ(rows[1], c.Utf8 ? U8(u8"  ┌──┐") : "  +--+") << (c.Lang ? c.Lang : "none");
    EXPECT_EQ(rows[2], c.Utf8 ? U8(u8"  │äß│") : "  |as|") << (c.Lang ? c.Lang : "none");
  }
}

// Keys typed on a terminal in ISO-8859-1 come as their code page 437
// codes; a byte the code page has no letter for is no key.
TEST(TerminalEnvironmentTest, Latin1KeysArriveAsPcCodes) {
  if (kt::TheLatin1Locale().Dir.empty()) GTEST_SKIP() << "localedef cannot make de_DE.ISO-8859-1 here";
  int back[2];
  ASSERT_EQ(pipe(back), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(back[0]);
    SetTerminalEnvironment("xterm", Charset::Latin1);
    HostScreenReset();
    PosixScreenStart();
    (void)!write(back[1], "R", 1);
    std::string codes;
    for (int i = 0; i < 5; ++i) codes.push_back(static_cast<char>(ReadKeyCode()));
    (void)!write(back[1], codes.data(), codes.size());
    close(back[1]);
    PosixScreenEnd();
    _exit(0);
  }
  close(back[1]);
  char ready;
  ASSERT_EQ(read(back[0], &ready, 1), 1);
  // ä, ß, Ü, the currency sign (code page 437 has none), é and Enter.
  const std::string typed = "\xE4\xDF\xDC\xA4\xE9\r";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string codes = kt::ReadToEnd(back[0]);
  close(back[0]);
  kt::ReadToEnd(master);
  close(master);
  WaitStatus(pid);
  std::vector<int> got(codes.begin(), codes.end());
  for (int& g : got) g &= 0xFF;
  EXPECT_EQ(got, (std::vector<int>{0x84, 0xE1, 0x9A, 0x82, 13}));
}

// A window smaller than 80x25: one line on standard error before anything
// else, then the final screen as text, as for a pipe, each row cut where
// the window is narrower.
TEST(TerminalEnvironmentTest, ASmallWindowGetsANoticeAndTheScreenAsText) {
  const struct {
    int Columns, Rows;
  } sizes[] = {{60, 20}, {79, 40}, {120, 24}};
  for (const auto& size : sizes) {
    std::string out = DrawnOnPty("xterm", Charset::Utf8, size.Columns, size.Rows, DrawToTheEdge);
    std::string notice = "koppel: warning: terminal " + std::to_string(size.Columns) + "x" + std::to_string(size.Rows) +
                         " is smaller than 80x25; the screen follows at the end of the run\r\n";
    ASSERT_EQ(out.rfind(notice, 0), 0u) << out;
    std::string text = out.substr(notice.size());
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    std::vector<std::string> rows = ShownRows(text);
    EXPECT_EQ(rows[1], U8(u8"  ┌──┐"));
    EXPECT_EQ(rows[4], U8(u8"  Σ½ Grüße"));
    EXPECT_EQ(rows[6], EdgeRowIn(size.Columns)) << size.Columns;
  }
  // A window that does not tell its size is drawn on.
  std::string unknown = DrawnOnPty("xterm", Charset::Utf8, 0, 0);
  EXPECT_EQ(unknown.find("KOPPEL:"), std::string::npos);
  EXPECT_NE(unknown.find("\x1b[2;1H"), std::string::npos);
}

// A resize during a run: the next output clears the terminal and sends
// every cell, so that what comes after the resize alone shows the screen;
// a window that became too small gets nothing sent beyond its edges, and
// the notice and the final screen as text, cut to its width, at the end.
struct ResizeCase {
  const char* Name;
  int Columns, Rows;
  bool WhileWaitingForAKey;  // the redraw comes without any other output
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.Name; }

class TerminalResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// Cursor moves of bytes as (row, column), 1-based.
std::vector<std::pair<int, int>> Moves(const std::string& bytes) {
  std::vector<std::pair<int, int>> moves;
  for (size_t i = bytes.find("\x1b["); i != std::string::npos; i = bytes.find("\x1b[", i + 1)) {
    int row = 0, column = 0;
    char fin = 0;
    if (sscanf(bytes.c_str() + i, "\x1b[%d;%d%c", &row, &column, &fin) == 3 && fin == 'H')
      moves.push_back({row, column});
  }
  return moves;
}

TEST_P(TerminalResizeTest, NextOutputRedrawsTheWholeScreen) {
  const ResizeCase& rc = GetParam();
  int back[2], go[2];
  ASSERT_EQ(pipe(back), 0);
  ASSERT_EQ(pipe(go), 0);
  struct winsize ws = {};
  ws.ws_col = 80;
  ws.ws_row = 25;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(back[0]);
    close(go[1]);
    SetTerminalEnvironment("xterm", Charset::Utf8);
    HostScreenReset();
    PosixScreenStart();
    ConsoleInit();
    DrawToTheEdge();
    SetCursorShapeByte(1, 37);
    ConsoleShow();
    (void)!write(back[1], "d", 1);
    char c;
    if (rc.WhileWaitingForAKey) {
      ReadKeyCode();
    } else {
      (void)!read(go[0], &c, 1);
      GotoXY(10, 12);
      SetTextAttr(0x1F);
      ConsoleWrite("nach der Gr\x94\xE1nderung");
      ConsoleFlush();
    }
    std::string picture = kt::ScreenPicture();
    std::string dump = HostScreenDump();
    std::string both = picture + '\0' + dump;
    (void)!write(back[1], both.data(), both.size());
    close(back[1]);
    PosixScreenEnd();
    _exit(0);
  }
  close(back[1]);
  close(go[0]);
  char drawn;
  ASSERT_EQ(read(back[0], &drawn, 1), 1);
  // What the first drawing sent, all of it in the pty by now.
  std::string before;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) before.append(buf, static_cast<size_t>(n));
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) & ~O_NONBLOCK);
  ASSERT_NE(before.find("\x1b[2;1H"), std::string::npos);
  ws.ws_col = static_cast<unsigned short>(rc.Columns);
  ws.ws_row = static_cast<unsigned short>(rc.Rows);
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  std::string after;
  if (rc.WhileWaitingForAKey) {
    // The redraw arrives while the child waits; then a key ends the wait.
    while (after.find("Gr") == std::string::npos) {
      struct pollfd pfd = {master, POLLIN, 0};
      ASSERT_GT(poll(&pfd, 1, 20000), 0) << "no redraw while waiting for a key: " << after;
      n = read(master, buf, sizeof buf);
      ASSERT_GT(n, 0);
      after.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(write(master, "x", 1), 1);
  } else {
    ASSERT_EQ(write(go[1], "g", 1), 1);
  }
  close(go[1]);
  std::string said = kt::ReadToEnd(back[0]);
  close(back[0]);
  after += kt::ReadToEnd(master);
  close(master);
  WaitStatus(pid);
  size_t zero = said.find('\0');
  ASSERT_NE(zero, std::string::npos);
  std::string picture = said.substr(0, zero), dump = said.substr(zero + 1);
  size_t cleared = after.find("\x1b[2J");
  ASSERT_NE(cleared, std::string::npos) << after;
  std::string redraw = after.substr(cleared);
  const bool small = rc.Columns < ScreenColumns || rc.Rows < ScreenRows;
  if (!small) {
    kt::VtScreen vt;
    vt.Feed(redraw);
    EXPECT_EQ(vt.Unknown, 0u);
    std::string shown = vt.Picture();
    // The cells and their colours; the cursor is given back at the end.
    EXPECT_EQ(shown.substr(0, shown.rfind("cursor")), picture.substr(0, picture.rfind("cursor")));
    EXPECT_EQ(after.find("KOPPEL:"), std::string::npos);
    return;
  }
  std::string notice = "koppel: warning: terminal " + std::to_string(rc.Columns) + "x" + std::to_string(rc.Rows) +
                       " is smaller than 80x25; the final screen follows\r\n";
  size_t at = redraw.find(notice);
  ASSERT_NE(at, std::string::npos) << redraw;
  for (auto [row, column] : Moves(redraw.substr(0, at))) {
    EXPECT_LE(row, rc.Rows);
    EXPECT_LE(column, rc.Columns);
  }
  std::string text = redraw.substr(at + notice.size());
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  EXPECT_EQ(text, CutRows(dump, rc.Columns));
  // What fits the window was drawn there: the final screen, cut at its
  // edges.
  kt::VtScreen cut, whole;
  cut.Feed(redraw.substr(0, at));
  whole.Feed(redraw.substr(at + notice.size()));
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      bool inside = r < rc.Rows && c < rc.Columns;
      EXPECT_EQ(cut.Glyph[r][c], inside ? whole.Glyph[r][c] : " ") << "row " << r + 1 << " column " << c + 1;
    }
}

constexpr ResizeCase kResizeCases[] = {
    {"Larger", 100, 30, false},
    {"LargerWhileWaitingForAKey", 132, 43, true},
    {"Smaller", 60, 20, false},
    {"FewerRows", 80, 24, false},
    {"SmallerWhileWaitingForAKey", 70, 25, true},
};

INSTANTIATE_TEST_SUITE_P(Resizes, TerminalResizeTest, ::testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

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
    kt::AsAColourTerminal();
    HostScreenReset();
    PosixScreenStart();
    _exit(body());
  }
  close(fds[1]);
  std::string out = kt::ReadToEnd(fds[0]);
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

// A window's scroll sends the cells it moved, those alone: the terminal
// then shows the screen, rows outside the window untouched.
TEST_F(RenderTest, AScrollSendsWhatItMovedAndTheTerminalShowsTheScreen) {
  for (uint8_t r = 0; r < ScreenRows; ++r)
    for (uint8_t c = 0; c < ScreenColumns; ++c) ScreenPut(c, r, static_cast<uint8_t>('a' + (r + c) % 26), 7);
  ConsoleFlush();
  std::string all = Sent();
  Window(9, 10, 70, 16);
  SetTextAttr(0x1E);
  for (int i = 0; i < 9; ++i) ConsoleWriteLine(("line " + std::to_string(i)).c_str());
  ConsoleFlush();
  std::string scrolled = Sent();
  EXPECT_EQ(scrolled.find("\x1b[9;"), std::string::npos) << scrolled;
  EXPECT_EQ(scrolled.find("\x1b[17;"), std::string::npos) << scrolled;
  kt::VtScreen vt;
  vt.Feed(all + scrolled);
  EXPECT_EQ(vt.Unknown, 0u);
  EXPECT_EQ(vt.Picture(), kt::ScreenPicture());
  EXPECT_EQ(HostScreenText(9, 10, 6), "line 3");
  EXPECT_EQ(HostScreenText(9, 16, 8), "        ");
  EXPECT_EQ(HostScreenAttr(9, 16), 0x1E);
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
  std::string codes = kt::ReadToEnd(c.Back);
  close(c.Back);
  kt::ReadToEnd(c.Master);
  close(c.Master);
  WaitStatus(c.Pid);
  std::vector<int> got(codes.begin(), codes.end());
  for (int& g : got) g &= 0xFF;
  EXPECT_EQ(got, (std::vector<int>{0, 72, 0, 63, 0, 83, 0, 71, 0, 71, 0, 59, 'z', 13, 'a', 8, 0x84, 27}));
}

}  // namespace
