// The terminal a POSIX host's screen is drawn on: the cells in ANSI
// sequences and the locale's characters (glyphs.h), sending only what
// changed since the last output; the terminal's modes set up at the start
// and given back at every end.
//
// Standard output is drawn on when it is a terminal that can place the
// cursor (TERM set and not "dumb") and holds 80x25 where it tells its size;
// otherwise the final screen is written there as text at the end, as to a
// pipe, cut to a narrower window's width and followed by the run's summary
// (HostSummary), after a notice on standard error for a window too small.
// Colours go to every terminal drawn on but those without (TermHasColours).
// After a resize the next output clears the terminal and sends every cell;
// a window that became too small is drawn on as far as it reaches and gets
// the notice and the final screen as text, as wide as the window, at the
// end.
//
// A program may flush thousands of times a second (a copy draws its status
// line and bar at every 2 KB block): a flush that comes within the throttle
// interval of the last output is held back and sent with a later one, as
// one write. What
// is held back goes at the next flush after the interval, at the start of
// any service once the interval is over, when the program asks to show the
// screen now, before a key is read or waited for, and at every end.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/posix/breaks.h"
#include "platform/posix/cells.h"
#include "platform/posix/cp437.h"
#include "platform/posix/glyphs.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/keys.h"
#include "platform/posix/posix.h"
#include "platform/posix/terminal.h"
#include "platform/services.h"

using namespace PosixScreen;

namespace {

// Unchanged cells between two changed ones that are sent again rather than
// skipped with a cursor move, which costs about as much.
constexpr int MaxGap = 5;

// What the terminal shows, so that a flush sends only the difference.
int RenderFd = -1;
uint16_t Shadow[ScreenRows][ScreenColumns];
bool ShadowValid = false;
int TermColumn = -1;  // -1: not known
int TermRow = -1;
int TermAttr = -1;
int TermCursorShown = -1;
uint64_t BytesSent = 0;
uint64_t WritesSent = 0;
// The throttle: no output sooner than ThrottleMs after the last one (0:
// every flush sends). A terminal gets DefaultThrottleMs.
constexpr int DefaultThrottleMs = 20;
int ThrottleMs = 0;
int64_t LastOutputMs = INT64_MIN / 2;
bool HeldBack = false;             // changes flushed but not yet sent
volatile sig_atomic_t Rendering = 0;  // inside Render: Out and the shadow are in flux

// Lines for standard error that wait for the terminal to be given back.
std::string Notes;
// The run's summary for standard output, after the final screen: only
// where the screen was drawn nowhere.
std::string Summary;

volatile sig_atomic_t Started = 0;
volatile sig_atomic_t Ended = 0;
bool TtyOut = false;
bool Colours = true;
// The window as the terminal last told it; 0: not told (a pseudo-terminal
// nobody sized counts as large enough).
int WinRows = 0;
int WinColumns = 0;
volatile sig_atomic_t Resized = 0;
bool RawMode = false;
struct termios SavedTermios;
int StdOutScreenOverride = -1;

size_t AppendNumber(char* out, int v) {
  char tmp[12];
  size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// TERM unset, empty or "dumb": no cursor to place, the screen goes there
// as to a pipe.
bool TermDraws(const char* term) { return term && *term && strcmp(term, "dumb") != 0; }

bool EndsWith(const char* s, const char* tail) {
  size_t n = strlen(s), k = strlen(tail);
  return n >= k && strcmp(s + n - k, tail) == 0;
}

// Without colours: the DEC VT family by name (vt52, vt100, vt220, ...)
// unless the name says "color", terminfo's monochrome variants ("-m",
// "-mono"), and any terminal while NO_COLOR is set and not empty.
bool TermHasColours(const char* term) {
  const char* no = getenv("NO_COLOR");
  if (no && *no) return false;
  if (!term) return false;
  if (term[0] == 'v' && term[1] == 't' && term[2] >= '0' && term[2] <= '9' && !strstr(term, "color")) return false;
  return !EndsWith(term, "-m") && !EndsWith(term, "-mono");
}

void ReadWindowSize() {
  struct winsize ws = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    WinRows = ws.ws_row;
    WinColumns = ws.ws_col;
  } else {
    WinRows = WinColumns = 0;
  }
}

bool WindowTooSmall() {
  return (WinRows > 0 && WinRows < ScreenRows) || (WinColumns > 0 && WinColumns < ScreenColumns);
}

// What of the screen the window shows.
int VisibleRows() { return WinRows > 0 && WinRows < ScreenRows ? WinRows : ScreenRows; }
int VisibleColumns() { return WinColumns > 0 && WinColumns < ScreenColumns ? WinColumns : ScreenColumns; }

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd pfd = {fd, POLLOUT, 0};
        poll(&pfd, 1, -1);
        continue;
      }
      return false;
    }
    ++WritesSent;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// One batch of output in a fixed buffer (no heap, so that a signal handler
// can draw too): the whole screen with a move and a colour for every cell
// fits.
struct Batch {
  static constexpr size_t Room = ScreenRows * ScreenColumns * 20 + 64;
  char Bytes[Room];
  size_t Len = 0;
  void Add(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Bytes[Len++] = s[i];
  }
  void Add(const char* s) {
    while (*s) Bytes[Len++] = *s++;
  }
  void Number(int v) { Len += AppendNumber(Bytes + Len, v); }
};
Batch Out;

// PC colour order (blue first) to ANSI order (red first).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendSgr(Batch& out, uint8_t attr) {
  if (!Colours) return;
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;  // bit 7 (blink) is not shown
  out.Add("\x1b[");
  out.Number((fg < 8 ? 30 : 90) + AnsiColour[fg & 7]);
  out.Add(";", 1);
  out.Number(40 + AnsiColour[bg]);
  out.Add("m", 1);
}

void AppendMove(Batch& out, int column, int row) {
  out.Add("\x1b[");
  out.Number(row + 1);
  out.Add(";", 1);
  out.Number(column + 1);
  out.Add("H", 1);
}

bool Changed(int row, int column) { return !ShadowValid || gCells.Cell[row][column] != Shadow[row][column]; }

// The difference between the cells and what the terminal shows, into out;
// with clear, the terminal cleared first. Cells outside the window are not
// sent: a terminal would put them onto its last row and column.
void Compose(Batch& out, bool clear = false) {
  out.Len = 0;
  if (clear) out.Add("\x1b[0m\x1b[H\x1b[2J");
  const GlyphCodes& glyphs = Glyphs();
  const int rows = VisibleRows(), columns = VisibleColumns();
  for (int row = 0; row < rows; ++row) {
    int c = ShadowValid ? gCells.DirtyFirst[row] : 0;
    int end = ShadowValid ? gCells.DirtyLast[row] + 1 : ScreenColumns;
    if (end > columns) end = columns;
    while (c < end) {
      if (!Changed(row, c)) {
        ++c;
        continue;
      }
      int from = c, last = c;
      for (int k = c + 1; k < end && k <= last + MaxGap + 1; ++k)
        if (Changed(row, k)) last = k;
      if (TermRow != row || TermColumn != from) AppendMove(out, from, row);
      for (int k = from; k <= last; ++k) {
        uint16_t cell = gCells.Cell[row][k];
        uint8_t attr = static_cast<uint8_t>(cell >> 8);
        if (attr != TermAttr) {
          AppendSgr(out, attr);
          TermAttr = attr;
        }
        uint8_t ch = static_cast<uint8_t>(cell & 0xFF);
        out.Add(glyphs.Bytes[ch], glyphs.Len[ch]);
        Shadow[row][k] = cell;
      }
      // After the last column the terminal's cursor place is not certain.
      TermRow = row;
      TermColumn = last + 1 < columns ? last + 1 : -1;
      c = last + 1;
    }
  }
  ShadowValid = true;
  MarkClean();
  int shown = (gCells.Shape[1] & CursorOffBit) ? 0 : 1;
  if (shown != TermCursorShown) {
    out.Add(shown ? "\x1b[?25h" : "\x1b[?25l");
    TermCursorShown = shown;
  }
  if (shown && gCells.CursorRow < rows && gCells.CursorColumn < columns &&
      (TermRow != gCells.CursorRow || TermColumn != gCells.CursorColumn)) {
    AppendMove(out, gCells.CursorColumn, gCells.CursorRow);
    TermRow = gCells.CursorRow;
    TermColumn = gCells.CursorColumn;
  }
}

int64_t NowMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A resize since the last output: the terminal may have cut, wrapped or
// moved what it showed, so nothing of it is known any more. Safe in a
// signal handler.
bool TakeResize() {
  if (!Resized) return false;
  Resized = 0;
  ReadWindowSize();
  ShadowValid = false;
  TermColumn = TermRow = TermAttr = TermCursorShown = -1;
  return true;
}

// Sends what changed, now.
bool Render() {
  EnsureCells();
  Rendering = 1;
  Compose(Out, TakeResize());
  HeldBack = false;
  if (ThrottleMs > 0) LastOutputMs = NowMilliseconds();
  bool ok = true;
  if (Out.Len > 0) {
    BytesSent += Out.Len;
    ok = WriteAll(RenderFd, Out.Bytes, Out.Len);
  }
  Rendering = 0;
  return ok;
}

// Sends what changed unless the last output was too recent; then it is
// held back. A failure to send shows at the flush that sends.
bool RenderThrottled() {
  if (ThrottleMs > 0 && NowMilliseconds() - LastOutputMs < ThrottleMs) {
    HeldBack = true;
    return true;
  }
  return Render();
}

void AttachRenderer(int fd) {
  RenderFd = fd;
  ShadowValid = false;
  TermColumn = TermRow = TermAttr = -1;
  TermCursorShown = 1;
  BytesSent = 0;
  WritesSent = 0;
  LastOutputMs = INT64_MIN / 2;
  HeldBack = false;
}

// Terminal modes back as they were: colours, cursor, line wrap, input.
// Async-signal-safe, so the signal handlers can use it.
void GiveBackTerminal(int row) {
  if (TtyOut) {
    char seq[64];
    size_t n = 0;
    const char* reset = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[";
    while (*reset) seq[n++] = *reset++;
    const int last = VisibleRows();
    n += AppendNumber(seq + n, row < last ? row + 1 : last);
    seq[n++] = ';';
    seq[n++] = '1';
    seq[n++] = 'H';
    if (row >= last) seq[n++] = '\n';
    WriteAll(STDOUT_FILENO, seq, n);
  }
  if (RawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
    RawMode = false;
  }
}

void OnSignal(int sig) { PosixBreakArrived(sig); }

void OnResize(int) { Resized = 1; }

// "koppel: warning: terminal 60x20 is smaller than 80x25; <what follows>", on
// standard error. Safe in a signal handler.
void WriteSmallNotice(const char* follows) {
  char line[160];
  size_t n = 0;
  auto add = [&](const char* s) {
    while (*s && n < sizeof line - 1) line[n++] = *s++;
  };
  add("koppel: warning: terminal ");
  n += AppendNumber(line + n, WinColumns > 0 ? WinColumns : ScreenColumns);
  add("x");
  n += AppendNumber(line + n, WinRows > 0 ? WinRows : ScreenRows);
  add(" is smaller than 80x25; ");
  add(follows);
  line[n++] = '\n';
  WriteAll(STDERR_FILENO, line, n);
}

// The end on a window that became too small: what was drawn stays above,
// the final screen follows as text, as wide as the window.
void EndOnSmallWindow() {
  GiveBackTerminal(ScreenRows);
  WriteSmallNotice("the final screen follows");
  WriteAll(STDOUT_FILENO, DumpBuffer, DumpScreen(false, VisibleColumns()));
}

// The width of the final screen as text on a standard output not drawn
// on: a terminal's window as it is now, since nothing followed its
// resizes; a pipe's 80 columns. Safe in a signal handler.
int TextColumns() {
  if (isatty(STDOUT_FILENO) == 1) ReadWindowSize();
  else WinRows = WinColumns = 0;
  return VisibleColumns();
}

// The final screen as text on a standard output not drawn on, and the
// summary after it, a blank line between where there is text.
void EndAsText() {
  const size_t n = DumpScreen(false, TextColumns());
  WriteAll(STDOUT_FILENO, DumpBuffer, n);
  if (Summary.empty()) return;
  if (n > 0) WriteAll(STDOUT_FILENO, "\n", 1);
  WriteAll(STDOUT_FILENO, Summary.data(), Summary.size());
}

// Standard output drawn on, as TERM and the window's size say.
bool DrawOnStdOut() {
  if (isatty(STDOUT_FILENO) != 1 || !TermDraws(getenv("TERM"))) return false;
  ReadWindowSize();
  return !WindowTooSmall();
}

void WriteNotes() {
  if (!Notes.empty()) WriteAll(STDERR_FILENO, Notes.data(), Notes.size());
  Notes.clear();
}

}  // namespace

namespace PosixScreen {

void EndBySignal() {
  if (Started && !Ended) {
    Ended = 1;
    if (TtyOut) {
      // What was held back goes first. Cut into the middle of an output,
      // the terminal may hold half a sequence: a CAN ends it and every
      // cell is sent again.
      if (RenderFd >= 0) {
        bool clear = TakeResize();
        if (Rendering) {
          ShadowValid = false;
          TermColumn = TermRow = TermAttr = TermCursorShown = -1;
          WriteAll(RenderFd, "\x18", 1);
        }
        Compose(Out, clear);
        WriteAll(RenderFd, Out.Bytes, Out.Len);
      }
      if (WindowTooSmall()) EndOnSmallWindow();
      else GiveBackTerminal(ScreenRows);
      WriteNotes();
    } else {
      if (RawMode) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
      WriteAll(STDOUT_FILENO, DumpBuffer, DumpScreen(false, TextColumns()));
    }
  }
}

void ResetTerminal() {
  RenderFd = -1;
  StdOutScreenOverride = -1;
  ThrottleMs = 0;
  Colours = true;
  WinRows = WinColumns = 0;
  Resized = 0;
  Summary.clear();
  GlyphsUtf8();
}

// A resize's redraw goes as held-back changes go, so that it comes while
// the program waits for a key too.
void SendHeldBack() {
  if ((HeldBack || Resized) && RenderFd >= 0 && !Ended) Render();
}

void SendHeldBackIfDue() {
  if ((HeldBack || Resized) && RenderFd >= 0 && !Ended && NowMilliseconds() - LastOutputMs >= ThrottleMs) Render();
}

}  // namespace PosixScreen

// --- Screen --------------------------------------------------------------

bool ScreenFlush() {
  PosixCheckBreak();
  if (RenderFd < 0 || Ended) return true;
  return RenderThrottled();
}

bool ScreenShow() {
  PosixCheckBreak();
  if (RenderFd < 0 || Ended) return true;
  return Render();
}

bool ScreenDrawn() { return RenderFd >= 0 && !Ended; }

bool DosHandleIsScreen(FileHandle handle) {
  if (handle != StdOutHandle) return false;
  if (StdOutScreenOverride >= 0) return StdOutScreenOverride == 1;
  if (Started) return TtyOut;
  return DrawOnStdOut();
}

// --- Start and end of the host process ----------------------------------

void PosixScreenStart() {
  if (Started) return;
  EnsureCells();
  GlyphsFromLocale();
  TtyOut = DrawOnStdOut();
  Colours = TermHasColours(getenv("TERM"));
  if (!TtyOut && WindowTooSmall()) WriteSmallNotice("the screen follows at the end of the run");
  // A closed pipe shows as a failed write, as on DOS, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  if (PosixScreen::StdinIsTerminal() && tcgetattr(STDIN_FILENO, &SavedTermios) == 0) {
    struct termios raw = SavedTermios;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);  // ISIG stays: Ctrl-C ends the run
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) RawMode = true;
  }
  Started = 1;
  // Without SA_RESTART, so that a break ends a wait for a key.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  if (TtyOut) {
    // With SA_RESTART: a resize must not fail a file service.
    struct sigaction wa = {};
    wa.sa_handler = OnResize;
    wa.sa_flags = SA_RESTART;
    sigemptyset(&wa.sa_mask);
    sigaction(SIGWINCH, &wa, nullptr);
  }
  atexit(PosixScreenEnd);
  if (TtyOut) {
    // Colours reset, screen cleared, no automatic wrap at the last column.
    const char clear[] = "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
    WriteAll(STDOUT_FILENO, clear, sizeof clear - 1);
    AttachRenderer(STDOUT_FILENO);
    ThrottleMs = DefaultThrottleMs;
  }
}

void PosixLinesStart() { GlyphsFromLocale(); }

void PosixScreenEnd() {
  if (!Started || Ended) return;
  // A drawing kept back because nothing was drawn belongs to the final
  // screen. (A break that ends the process at once comes only while no
  // break procedure is set, and so while the run keeps none.)
  ConsoleCatchUp();
  if (TtyOut) {
    Render();
    Ended = 1;
    if (WindowTooSmall()) {
      EndOnSmallWindow();
    } else {
      // Below the last text, or at the cursor if that is lower: where the
      // shell's prompt would follow under DOS.
      int below = LastNonBlankRow() + 1;
      GiveBackTerminal(below > gCells.CursorRow ? below : gCells.CursorRow);
    }
    WriteNotes();
  } else {
    Ended = 1;
    if (RawMode) {
      tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
      RawMode = false;
    }
    EndAsText();
  }
}

namespace {

// In the locale's characters, as the screen's, with a line end.
std::string HostLine(StrRef line) {
  const PosixScreen::GlyphCodes& glyphs = PosixScreen::Glyphs();
  std::string text;
  for (uint16_t i = 0; i < line.Len; ++i) {
    uint8_t c = static_cast<uint8_t>(line[i]);
    if (c < 0x80)
      text += static_cast<char>(c);
    else
      text.append(glyphs.Bytes[c], glyphs.Len[c]);
  }
  text += '\n';
  return text;
}

}  // namespace

bool HostPrint(StrRef line) {
  PosixCheckBreak();
  const std::string text = HostLine(line);
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

void HostNote(StrRef line) {
  PosixCheckBreak();
  Notes += HostLine(line);
  // Written at once unless it would land in the screen drawn on the terminal.
  if (!(Started && !Ended && TtyOut && isatty(STDERR_FILENO) == 1)) WriteNotes();
}

void HostSummary(StrRef line) {
  if (!(Started && TtyOut)) Summary += HostLine(line);
}

// --- Test hooks ------------------------------------------------------------

void HostScreenRenderTo(int fd) {
  ConsoleCatchUp();
  if (fd < 0) {
    RenderFd = -1;
    return;
  }
  AttachRenderer(fd);
}

uint64_t HostScreenBytesSent() { return BytesSent; }

uint64_t HostScreenWrites() { return WritesSent; }

void HostScreenThrottle(int milliseconds) {
  ThrottleMs = milliseconds > 0 ? milliseconds : 0;
  LastOutputMs = INT64_MIN / 2;
}

void HostStdOutIsScreen(int value) { StdOutScreenOverride = value; }
