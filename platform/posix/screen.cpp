// The 80x25 text screen and the keyboard on a POSIX host. On a terminal the
// cells are drawn with ANSI sequences in UTF-8, sending only what changed
// since the last flush; on anything else the screen is kept in memory and
// written out as text when the process ends.
#include <errno.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/dos.h"
#include "platform/posix/breaks.h"
#include "platform/posix/cp437.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/posix.h"
#include "platform/runtime.h"

namespace {

constexpr uint8_t StartAttr = 7;  // light grey on black
constexpr uint16_t BlankCell = ' ' | (StartAttr << 8);
// BIOS values for a colour adapter's underline cursor: end 7, start 6.
constexpr uint8_t StartShape[2] = {7, 6};
constexpr uint8_t CursorOffBit = 0x20;
// Unchanged cells between two changed ones that are sent again rather than
// skipped with a cursor move, which costs about as much.
constexpr int MaxGap = 5;

uint16_t Cells[ScreenRows][ScreenColumns];
bool CellsReady = false;
uint8_t CursorColumn = 0;
uint8_t CursorRow = 0;
uint8_t Shape[2] = {StartShape[0], StartShape[1]};

// What the terminal shows, so that a flush sends only the difference.
int RenderFd = -1;
uint16_t Shadow[ScreenRows][ScreenColumns];
bool ShadowValid = false;
int TermColumn = -1;  // -1: not known
int TermRow = -1;
int TermAttr = -1;
int TermCursorShown = -1;
uint64_t BytesSent = 0;
// Columns of each row put since the last flush (first > last: none), so
// that a flush looks only at what was written.
int DirtyFirst[ScreenRows];
int DirtyLast[ScreenRows];

volatile sig_atomic_t Started = 0;
volatile sig_atomic_t Ended = 0;
bool TtyOut = false;
bool RawMode = false;
struct termios SavedTermios;
int StdOutScreenOverride = -1;

std::deque<uint8_t> Keys;
std::string PendingInput;  // bytes of an escape or UTF-8 sequence not complete yet
bool StdinKnown = false;
bool StdinTty = false;
bool StdinAtEnd = false;
bool ForceKeysAtEnd = false;

// A break noted by a handler and not yet handed on by a service.
volatile sig_atomic_t PendingBreak = 0;
int TakenBreak = 0;  // the signal whose break is ending the run
bool HandingBreak = false;
bool InputEndedByBreak = false;
// Set while ReadKeyCode is about to wait or waits for standard input.
volatile sig_atomic_t InKeyWait = 0;
sigjmp_buf WaitJump;

void EnsureCells() {
  if (CellsReady) return;
  for (int row = 0; row < ScreenRows; ++row) {
    for (auto& cell : Cells[row]) cell = BlankCell;
    DirtyFirst[row] = ScreenColumns;
    DirtyLast[row] = -1;
  }
  CellsReady = true;
}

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
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool IsBlank(uint16_t cell) {
  uint8_t ch = cell & 0xFF;
  return ch == ' ' || ch == 0 || ch == 0xFF;
}

int LastNonBlankRow() {
  for (int row = ScreenRows - 1; row >= 0; --row)
    for (int c = 0; c < ScreenColumns; ++c)
      if (!IsBlank(Cells[row][c])) return row;
  return -1;
}

// The final screen as text, into a fixed buffer so that a signal handler
// can write it too. Three bytes per cell at most, a line end per row.
char DumpBuffer[ScreenRows * (ScreenColumns * 3 + 1)];

size_t DumpScreen() {
  EnsureCells();
  size_t n = 0;
  int last = LastNonBlankRow();
  for (int row = 0; row <= last; ++row) {
    int end = ScreenColumns;
    while (end > 0 && IsBlank(Cells[row][end - 1])) --end;
    for (int c = 0; c < end; ++c) {
      uint8_t ch = Cells[row][c] & 0xFF;
      n += Cp437::EncodeUtf8(ch == 0xFF ? U' ' : Cp437::Glyph(ch), DumpBuffer + n);
    }
    DumpBuffer[n++] = '\n';
  }
  return n;
}

// PC colour order (blue first) to ANSI order (red first).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendSgr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;  // bit 7 (blink) is not shown
  out += "\x1b[";
  out += std::to_string((fg < 8 ? 30 : 90) + AnsiColour[fg & 7]);
  out += ';';
  out += std::to_string(40 + AnsiColour[bg]);
  out += 'm';
}

void AppendMove(std::string& out, int column, int row) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(column + 1);
  out += 'H';
}

bool Changed(int row, int column) { return !ShadowValid || Cells[row][column] != Shadow[row][column]; }

void MarkClean() {
  for (int row = 0; row < ScreenRows; ++row) {
    DirtyFirst[row] = ScreenColumns;
    DirtyLast[row] = -1;
  }
}

bool Render() {
  EnsureCells();
  std::string out;
  for (int row = 0; row < ScreenRows; ++row) {
    int c = ShadowValid ? DirtyFirst[row] : 0;
    int end = ShadowValid ? DirtyLast[row] + 1 : ScreenColumns;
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
        uint16_t cell = Cells[row][k];
        uint8_t attr = static_cast<uint8_t>(cell >> 8);
        if (attr != TermAttr) {
          AppendSgr(out, attr);
          TermAttr = attr;
        }
        Cp437::AppendUtf8(out, Cp437::Glyph(static_cast<uint8_t>(cell & 0xFF)));
        Shadow[row][k] = cell;
      }
      // After the last column the terminal's cursor place is not certain.
      TermRow = row;
      TermColumn = last + 1 < ScreenColumns ? last + 1 : -1;
      c = last + 1;
    }
  }
  ShadowValid = true;
  MarkClean();
  int shown = (Shape[1] & CursorOffBit) ? 0 : 1;
  if (shown != TermCursorShown) {
    out += shown ? "\x1b[?25h" : "\x1b[?25l";
    TermCursorShown = shown;
  }
  if (shown && (TermRow != CursorRow || TermColumn != CursorColumn)) {
    AppendMove(out, CursorColumn, CursorRow);
    TermRow = CursorRow;
    TermColumn = CursorColumn;
  }
  if (out.empty()) return true;
  BytesSent += out.size();
  return WriteAll(RenderFd, out.data(), out.size());
}

void AttachRenderer(int fd) {
  RenderFd = fd;
  ShadowValid = false;
  TermColumn = TermRow = TermAttr = -1;
  TermCursorShown = 1;
  BytesSent = 0;
}

// Terminal modes back as they were: colours, cursor, line wrap, input.
// Async-signal-safe, so the signal handlers can use it.
void GiveBackTerminal(int row) {
  if (TtyOut) {
    char seq[64];
    size_t n = 0;
    const char* reset = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[";
    while (*reset) seq[n++] = *reset++;
    n += AppendNumber(seq + n, row < ScreenRows ? row + 1 : ScreenRows);
    seq[n++] = ';';
    seq[n++] = '1';
    seq[n++] = 'H';
    if (row >= ScreenRows) seq[n++] = '\n';
    WriteAll(STDOUT_FILENO, seq, n);
  }
  if (RawMode) {
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
    RawMode = false;
  }
}

void OnSignal(int sig) { PosixBreakArrived(sig); }

// Waits for standard input until it has something or a break arrives. A
// break between the last look at PendingBreak and the start of poll would
// not interrupt it, so the handler jumps out of that stretch instead.
int WaitForInput(struct pollfd& pfd) {
  if (sigsetjmp(WaitJump, 1) != 0) {
    errno = EINTR;
    return -1;
  }
  InKeyWait = 1;
  int r = -1;
  if (PendingBreak) errno = EINTR;
  else r = poll(&pfd, 1, -1);
  InKeyWait = 0;
  return r;
}

}  // namespace

void PosixBreakArrived(int sig) {
  if (BreakProcedureSet()) {
    if (PendingBreak == 0) PendingBreak = sig;
    if (InKeyWait) {
      InKeyWait = 0;
      siglongjmp(WaitJump, 1);
    }
    return;
  }
  if (Started && !Ended) {
    Ended = 1;
    if (TtyOut) {
      GiveBackTerminal(ScreenRows);
    } else {
      if (RawMode) tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
      WriteAll(STDOUT_FILENO, DumpBuffer, DumpScreen());
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void PosixCheckBreak() {
  if (PendingBreak == 0) return;
  int sig = PendingBreak;
  PendingBreak = 0;
  // A break during the handing on of another one (while the run is ending
  // by it) is not handed on again.
  if (!HandingBreak) {
    HandingBreak = true;
    TakenBreak = sig;
    BreakNoticed();
    TakenBreak = 0;
    HandingBreak = false;
  }
  // Not taken up: whoever waits for a key gets Enter now and later.
  Keys.push_front(13);
  InputEndedByBreak = true;
}

int PosixBreakSignal() { return TakenBreak ? TakenBreak : SIGINT; }

namespace {

void CheckStdin() {
  if (StdinKnown) return;
  StdinKnown = true;
  StdinTty = isatty(STDIN_FILENO) == 1;
}

void PushExtended(uint8_t scan) {
  Keys.push_back(0);
  Keys.push_back(scan);
}

// The PC scan code of a key sent as "ESC [ n ~".
uint8_t TildeKey(int n) {
  switch (n) {
    case 1: case 7: return 71;   // Home
    case 2: return 82;           // Insert
    case 3: return 83;           // Delete
    case 4: case 8: return 79;   // End
    case 5: return 73;           // Page up
    case 6: return 81;           // Page down
    case 11: return 59;          // F1 .. F5
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;          // F6 .. F10
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;         // F11, F12
    case 24: return 134;
    default: return 0;
  }
}

uint8_t LetterKey(char c) {
  switch (c) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1 .. F4
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    case 'Z': return 15;  // shift-tab
    default: return 0;
  }
}

// Decodes one key from the front of a terminal's input; 0 when the bytes
// there are not complete yet (and more may come).
size_t DecodeKey(const std::string& in, bool final) {
  const uint8_t b = static_cast<uint8_t>(in[0]);
  size_t n = in.size();
  if (b == 0x1B) {
    if (n == 1 || (in[1] != '[' && in[1] != 'O')) {
      if (n == 1 && !final) return 0;
      Keys.push_back(27);
      return 1;
    }
    size_t i = 2;
    bool linuxF = in[1] == '[' && n > 2 && in[2] == '[';  // Linux console F1..F5
    if (linuxF) i = 3;
    size_t params = i;
    // Parameter and intermediate bytes up to the final byte.
    while (i < n && in[i] >= 0x20 && in[i] <= 0x3F) ++i;
    int first = 0;  // modifiers after a ";" are not told apart
    for (size_t k = params; k < i && in[k] >= '0' && in[k] <= '9' && first < 1000; ++k)
      first = first * 10 + (in[k] - '0');
    if (i == n) {
      if (!final) return 0;
      Keys.push_back(27);
      return 1;
    }
    char fin = in[i];
    uint8_t scan = 0;
    if (linuxF) {
      if (fin >= 'A' && fin <= 'E') scan = static_cast<uint8_t>(59 + (fin - 'A'));
    } else if (fin == '~') {
      scan = TildeKey(first);
    } else {
      scan = LetterKey(fin);
    }
    if (scan != 0) PushExtended(scan);
    return i + 1;  // an unknown sequence is dropped whole
  }
  if (b == 0x7F) {
    Keys.push_back(8);  // the terminal's backspace
    return 1;
  }
  if (b < 0x80) {
    Keys.push_back(b);
    return 1;
  }
  size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1) return 1;  // a stray continuation byte
  if (n < len) return final ? 1 : 0;
  size_t used = 0;
  int32_t cp = Cp437::DecodeUtf8(std::string_view(in).substr(0, len), used);
  // Only the upper half: the lead byte was not ASCII.
  int code = cp < 0 ? -1 : Cp437::FromUnicode(static_cast<char32_t>(cp));
  if (code >= 0x80) Keys.push_back(static_cast<uint8_t>(code));
  return used;
}

void DecodePending(bool final) {
  while (!PendingInput.empty()) {
    size_t used = DecodeKey(PendingInput, final);
    if (used == 0) return;
    PendingInput.erase(0, used);
  }
}

// Reads what standard input has (waiting for it when block is set) and
// turns it into key codes.
void ReadInput(bool block) {
  CheckStdin();
  if (ForceKeysAtEnd || StdinAtEnd || InputEndedByBreak) return;
  struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
  int r = block ? WaitForInput(pfd) : poll(&pfd, 1, 0);
  if (r < 0) {
    if (errno != EINTR) StdinAtEnd = true;
    return;
  }
  if (r == 0) return;
  if (pfd.revents & POLLNVAL) {
    StdinAtEnd = true;
    return;
  }
  char buf[64];
  ssize_t got = read(STDIN_FILENO, buf, StdinTty ? sizeof buf : 1);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    StdinAtEnd = true;
    DecodePending(true);
    return;
  }
  if (!StdinTty) {
    Keys.push_back(static_cast<uint8_t>(buf[0]));
    return;
  }
  PendingInput.append(buf, static_cast<size_t>(got));
  DecodePending(false);
  if (!PendingInput.empty()) {
    // The rest of a sequence comes at once; a lone ESC is the Esc key.
    struct pollfd more = {STDIN_FILENO, POLLIN, 0};
    if (poll(&more, 1, 30) > 0) {
      got = read(STDIN_FILENO, buf, sizeof buf);
      if (got > 0) PendingInput.append(buf, static_cast<size_t>(got));
    }
    DecodePending(true);
  }
}

}  // namespace

// --- Screen --------------------------------------------------------------

void ScreenInit() { EnsureCells(); }

uint8_t ScreenStartAttr() { return StartAttr; }

void ScreenPut(uint8_t column, uint8_t row, uint8_t ch, uint8_t attr) {
  EnsureCells();
  if (column >= ScreenColumns || row >= ScreenRows) return;
  uint16_t cell = static_cast<uint16_t>(ch | (attr << 8));
  if (Cells[row][column] == cell) return;
  Cells[row][column] = cell;
  if (column < DirtyFirst[row]) DirtyFirst[row] = column;
  if (column > DirtyLast[row]) DirtyLast[row] = column;
}

uint16_t ScreenGet(uint8_t column, uint8_t row) {
  EnsureCells();
  if (column >= ScreenColumns || row >= ScreenRows) return BlankCell;
  return Cells[row][column];
}

void ScreenSetCursor(uint8_t column, uint8_t row) {
  CursorColumn = column < ScreenColumns ? column : ScreenColumns - 1;
  CursorRow = row < ScreenRows ? row : ScreenRows - 1;
}

bool ScreenFlush() {
  PosixCheckBreak();
  if (RenderFd < 0 || Ended) return true;
  return Render();
}

bool KeyWaiting() {
  PosixCheckBreak();
  if (Keys.empty()) ReadInput(false);
  return !Keys.empty();
}

uint8_t ReadKeyCode() {
  PosixCheckBreak();
  while (Keys.empty()) {
    CheckStdin();
    if (ForceKeysAtEnd || StdinAtEnd || InputEndedByBreak) return 13;
    ReadInput(true);
    // A break that ended the wait counts as one at the start of the call.
    PosixCheckBreak();
  }
  uint8_t code = Keys.front();
  Keys.pop_front();
  return code;
}

uint8_t CursorShapeByte(uint8_t index) { return Shape[index & 1]; }
void SetCursorShapeByte(uint8_t index, uint8_t value) { Shape[index & 1] = value; }

bool DosHandleIsScreen(FileHandle handle) {
  if (handle != StdOutHandle) return false;
  if (StdOutScreenOverride >= 0) return StdOutScreenOverride == 1;
  if (Started) return TtyOut;
  return isatty(STDOUT_FILENO) == 1;
}

// --- Start and end of the host process ----------------------------------

void PosixScreenStart() {
  if (Started) return;
  EnsureCells();
  TtyOut = isatty(STDOUT_FILENO) == 1;
  // A closed pipe shows as a failed write, as on DOS, not as a signal.
  signal(SIGPIPE, SIG_IGN);
  CheckStdin();
  if (StdinTty && tcgetattr(STDIN_FILENO, &SavedTermios) == 0) {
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
  atexit(PosixScreenEnd);
  if (TtyOut) {
    // Colours reset, screen cleared, no automatic wrap at the last column.
    const char clear[] = "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
    WriteAll(STDOUT_FILENO, clear, sizeof clear - 1);
    AttachRenderer(STDOUT_FILENO);
  }
}

void PosixScreenEnd() {
  if (!Started || Ended) return;
  if (TtyOut) {
    Render();
    Ended = 1;
    // Below the last text, or at the cursor if that is lower: where the
    // shell's prompt would follow under DOS.
    int below = LastNonBlankRow() + 1;
    GiveBackTerminal(below > CursorRow ? below : CursorRow);
  } else {
    Ended = 1;
    if (RawMode) {
      tcsetattr(STDIN_FILENO, TCSANOW, &SavedTermios);
      RawMode = false;
    }
    WriteAll(STDOUT_FILENO, DumpBuffer, DumpScreen());
  }
}

// --- Test hooks ------------------------------------------------------------

void HostScreenReset() {
  CellsReady = false;
  EnsureCells();
  CursorColumn = CursorRow = 0;
  Shape[0] = StartShape[0];
  Shape[1] = StartShape[1];
  Keys.clear();
  PendingInput.clear();
  StdinKnown = false;
  StdinAtEnd = false;
  ForceKeysAtEnd = false;
  PendingBreak = 0;
  TakenBreak = 0;
  HandingBreak = false;
  InputEndedByBreak = false;
  RenderFd = -1;
  StdOutScreenOverride = -1;
}

std::string HostScreenText(int column, int row, int count) {
  std::string s;
  for (int c = column; c < column + count; ++c)
    s.push_back(static_cast<char>(ScreenGet(static_cast<uint8_t>(c - 1), static_cast<uint8_t>(row - 1)) & 0xFF));
  return s;
}

std::string HostScreenRow(int row) { return HostScreenText(1, row, ScreenColumns); }

uint8_t HostScreenAttr(int column, int row) {
  return static_cast<uint8_t>(ScreenGet(static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1)) >> 8);
}

void HostScreenCursor(int& column, int& row) {
  column = CursorColumn + 1;
  row = CursorRow + 1;
}

bool HostCursorVisible() { return (Shape[1] & CursorOffBit) == 0; }

std::string HostScreenDump() { return std::string(DumpBuffer, DumpScreen()); }

void HostInjectKeys(const std::string& codes) {
  for (unsigned char ch : codes) Keys.push_back(ch);
}

size_t HostPendingKeys() { return Keys.size(); }

void HostKeysAtEnd(bool atEnd) { ForceKeysAtEnd = atEnd; }

void HostScreenRenderTo(int fd) {
  if (fd < 0) {
    RenderFd = -1;
    return;
  }
  AttachRenderer(fd);
}

uint64_t HostScreenBytesSent() { return BytesSent; }

void HostStdOutIsScreen(int value) { StdOutScreenOverride = value; }
