// The keyboard on a POSIX host: a terminal's input (UTF-8 or the locale's
// single-byte characters) decoded into PC key codes, the wait for a key,
// and the breaks (SIGINT, SIGTERM, SIGHUP) that end the wait.
#include <errno.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/posix/breaks.h"
#include "platform/posix/cp437.h"
#include "platform/posix/dir_cache.h"
#include "platform/posix/files.h"
#include "platform/posix/glyphs.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/keys.h"
#include "platform/posix/seams.h"
#include "platform/posix/terminal.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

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

// Waits for standard input (none: count 0) until it has something, the
// timeout in milliseconds has passed (-1: none) or a break arrives. A break
// between the last look at PendingBreak and the start of poll would not
// interrupt it, so the handler jumps out of that stretch instead.
int WaitForInput(struct pollfd* pfd, nfds_t count, int timeout) {
  if (sigsetjmp(WaitJump, 1) != 0) {
    errno = EINTR;
    return -1;
  }
  InKeyWait = 1;
  int r = -1;
  if (PendingBreak) errno = EINTR;
  else r = poll(pfd, count, timeout);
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
  PosixScreen::EndBySignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void PosixCheckBreak() {
  DosView::NoteServiceCall();
  PosixScreen::SendHeldBackIfDue();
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
  // A locale's single-byte character set: one byte, one character.
  const PosixScreen::GlyphCodes& glyphs = PosixScreen::Glyphs();
  if (!glyphs.Utf8) {
    int code = glyphs.FromByte[b - 0x80];
    if (code >= 0) Keys.push_back(static_cast<uint8_t>(code));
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
  int r = block ? WaitForInput(&pfd, 1, -1) : poll(&pfd, 1, 0);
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

namespace PosixScreen {

bool StdinIsTerminal() {
  CheckStdin();
  return StdinTty;
}

void ResetKeys() {
  Keys.clear();
  PendingInput.clear();
  StdinKnown = false;
  StdinAtEnd = false;
  ForceKeysAtEnd = false;
  PendingBreak = 0;
  TakenBreak = 0;
  HandingBreak = false;
  InputEndedByBreak = false;
}

}  // namespace PosixScreen

// --- Keyboard ------------------------------------------------------------

bool KeyWaiting() {
  PosixCheckBreak();
  DosView::FileEndsForgotten();
  PosixScreen::SendHeldBack();
  if (Keys.empty()) ReadInput(false);
  return !Keys.empty();
}

bool PosixHost::WaitForKey(uint8_t hundredths) { return KeyWaiting() || AwaitKey(hundredths); }

bool PosixHost::AwaitKey(uint8_t hundredths) {
  // An input other than a terminal that has ended (cron, </dev/null) brings
  // no key any more: no pause waits out its time for one.
  if (StdinAtEnd && !StdinTty) return true;
  const int timeout = hundredths * 10;
  struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
  // Where no key can come any more, the time passes all the same.
  bool inputMayCome = !(ForceKeysAtEnd || StdinAtEnd || InputEndedByBreak);
  WaitForInput(&pfd, inputMayCome ? 1 : 0, timeout);
  return KeyWaiting();
}

void PosixHost::DosIdle(uint8_t hundredths) {
  PosixCheckBreak();
  PosixScreen::SendHeldBack();
  WaitForInput(nullptr, 0, hundredths * 10);
}

uint8_t PosixHost::ReadKeyCode() {
  ReadKeyStart();
  return TakeKey();
}

void PosixHost::ReadKeyStart() {
  PosixCheckBreak();
  DosView::FileEndsForgotten();
  PosixScreen::SendHeldBack();
}

uint8_t PosixHost::TakeKey() {
  while (Keys.empty()) {
    CheckStdin();
    if (ForceKeysAtEnd || StdinAtEnd || InputEndedByBreak) return 13;
    ReadInput(true);
    // A break that ended the wait counts as one at the start of the call.
    PosixCheckBreak();
    // So does a resize's redraw.
    PosixScreen::SendHeldBack();
  }
  uint8_t code = Keys.front();
  Keys.pop_front();
  return code;
}

// --- Test hooks ------------------------------------------------------------

void HostInjectKeys(const std::string& codes) {
  for (unsigned char ch : codes) Keys.push_back(ch);
}

size_t HostPendingKeys() { return Keys.size(); }

void HostKeysAtEnd(bool atEnd) { ForceKeysAtEnd = atEnd; }
