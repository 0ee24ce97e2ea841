// DOSTOOL.COM, the differential tests' hands in DOS:
//   DOSTOOL KEYS w ...    empties the BIOS keyboard buffer, then puts keys
//                         into it as typed keys; w is scan code and
//                         character as four hex digits (1C0D is Enter), or
//                         n*w for n of them. Keys beyond the 15 of the
//                         standard buffer go into a larger buffer of its
//                         own, which the BIOS then uses: the program stays
//                         resident with it, once per DOS session.
//                         Writes "KEYS <stored> <refused>"; exit code 1
//                         when the buffer refused one.
//   DOSTOOL SHAPE xx yy   sets the cursor-shape bytes 0040:0060 and 0061.
//   DOSTOOL DUMP PATH     writes PATH.SCR, the 80x25 colour text screen as
//                         it stands (character and attribute per cell), and
//                         PATH.STA: the cursor-shape bytes, the cursor
//                         position of page 0, the keys still waiting and
//                         where the keyboard buffer lies.
//   DOSTOOL READ n        reads n keys and writes "KEY xxxx" for each.
//   DOSTOOL VECS          writes "VECS 22 ssss:oooo 23 ssss:oooo 24 ssss:oooo",
//                         the vectors DOS keeps in a program's prefix.
// Exit code 2 for a command it does not know.
#include "platform/doscom/int21.h"

extern "C" {
void ToolPokeByte(uint16_t segment, uint16_t offset, uint8_t value);
uint16_t ToolStuffKey(uint16_t key);
uint16_t ToolReadKey();
uint16_t ToolKeyWaiting();
uint16_t ToolCreate(const char* name);
uint16_t ToolWrite(uint16_t handle, const void* data, uint16_t n);
void ToolClose(uint16_t handle);
void ToolMoveKeyBuffer(uint16_t start, uint16_t end);
extern char __image_end[];
}

namespace {

constexpr uint16_t Bios = 0x40, Video = 0xB800;
constexpr uint16_t ScreenBytes = 80 * 25 * 2;

// The command tail, split into words.
char Tail[128];
const char* Words[32];
uint16_t WordCount;

void SplitTail() {
  uint16_t psp = ProgramSegment();
  uint8_t n = PeekByte(psp, 0x80);
  if (n > 126) n = 126;
  bool inWord = false;
  for (uint16_t i = 0; i < n; ++i) {
    char c = static_cast<char>(PeekByte(psp, static_cast<uint16_t>(0x81 + i)));
    if (c == '\r') break;
    if (c == ' ' || c == '\t') {
      Tail[i] = 0;
      inWord = false;
      continue;
    }
    Tail[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (!inWord && WordCount < sizeof Words / sizeof Words[0]) Words[WordCount++] = &Tail[i];
    inWord = true;
  }
}

bool Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Hexadecimal or decimal digits up to the end or stop; false on others.
bool Number(const char*& s, uint16_t base, char stop, uint16_t& value) {
  value = 0;
  const char* start = s;
  for (; *s && *s != stop; ++s) {
    uint16_t d;
    if (*s >= '0' && *s <= '9')
      d = static_cast<uint16_t>(*s - '0');
    else if (base == 16 && *s >= 'A' && *s <= 'F')
      d = static_cast<uint16_t>(*s - 'A' + 10);
    else
      return false;
    value = static_cast<uint16_t>(value * base + d);
  }
  return s != start;
}

char Line[80];
uint16_t LineLen;

void Put(char c) {
  if (LineLen < sizeof Line) Line[LineLen++] = c;
}
void Put(const char* s) {
  while (*s) Put(*s++);
}
void Hex(uint16_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) Put("0123456789ABCDEF"[(v >> (4 * i)) & 15]);
}
void Decimal(uint16_t v) {
  char d[6];
  int n = 0;
  do {
    d[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v);
  while (n) Put(d[--n]);
}
void EndLine(uint16_t handle) {
  Put("\r\n");
  ToolWrite(handle, Line, LineLen);
  LineLen = 0;
}

// The larger keyboard buffer, in the resident part: its start and end are
// offsets from segment 0040h.
uint16_t BigBuffer[128];
constexpr uint16_t StandardStart = 0x1E;

// One word of KEYS: key and count; false when it is malformed.
bool KeyWord(const char* s, uint16_t& key, uint16_t& count) {
  count = 1;
  const char* star = s;
  while (*star && *star != '*') ++star;
  if (*star == '*' && !(Number(s, 10, '*', count) && *s++ == '*')) return false;
  return Number(s, 16, 0, key);
}

uint8_t Keys() {
  // Keys a program before left unread are no keystrokes of this run.
  while (ToolKeyWaiting()) ToolReadKey();
  uint16_t total = 0, key, count;
  for (uint16_t w = 1; w < WordCount; ++w) {
    if (!KeyWord(Words[w], key, count)) return 2;
    total = static_cast<uint16_t>(total + count);
  }
  bool resident = false;
  uint16_t start = PeekWord(Bios, 0x80), end = PeekWord(Bios, 0x82);
  if (total > (end - start) / 2 - 1 && start == StandardStart) {
    uint32_t linear = static_cast<uint32_t>(ProgramSegment()) * 16 +
                      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(BigBuffer));
    if (linear + sizeof BigBuffer - 0x400 > 0xFFFF) return 3;
    uint16_t first = static_cast<uint16_t>(linear - 0x400);
    ToolMoveKeyBuffer(first, static_cast<uint16_t>(first + sizeof BigBuffer));
    resident = true;
  }
  uint16_t stored = 0, refused = 0;
  for (uint16_t w = 1; w < WordCount; ++w) {
    KeyWord(Words[w], key, count);
    for (uint16_t i = 0; i < count; ++i) (ToolStuffKey(key) == 0 ? stored : refused)++;
  }
  Put("KEYS ");
  Decimal(stored);
  Put(' ');
  Decimal(refused);
  EndLine(1);
  uint8_t code = refused ? 1 : 0;
  if (resident) {
    // What stays is the image with the buffer; the standard handles are
    // closed as an exit would close them, so that a redirected output
    // reaches its file.
    for (uint16_t h = 0; h < 5; ++h) ToolClose(h);
    Int21FreeEnvironment();
    Int21Keep(code, static_cast<uint16_t>((reinterpret_cast<uintptr_t>(__image_end) + 15) / 16));
  }
  return code;
}

uint8_t Shape() {
  uint16_t end, start;
  const char* a = Words[1];
  const char* b = Words[2];
  if (WordCount != 3 || !Number(a, 16, 0, end) || !Number(b, 16, 0, start)) return 2;
  ToolPokeByte(Bios, 0x60, static_cast<uint8_t>(end));
  ToolPokeByte(Bios, 0x61, static_cast<uint8_t>(start));
  return 0;
}

// Keys waiting in the BIOS buffer, from its head and tail pointers.
uint16_t KeysWaiting() {
  uint16_t head = PeekWord(Bios, 0x1A), tail = PeekWord(Bios, 0x1C);
  uint16_t start = PeekWord(Bios, 0x80), end = PeekWord(Bios, 0x82);
  uint16_t bytes = tail >= head ? tail - head : static_cast<uint16_t>(end - start - (head - tail));
  return bytes / 2;
}

uint16_t Open(const char* name, const char* ending) {
  char path[72];
  uint16_t n = 0;
  while (*name && n < 64) path[n++] = *name++;
  while (*ending) path[n++] = *ending++;
  path[n] = 0;
  return ToolCreate(path);
}

uint8_t Dump() {
  if (WordCount != 2) return 2;
  uint16_t scr = Open(Words[1], ".SCR");
  if (scr == 0xFFFF) return 3;
  uint8_t block[160];
  for (uint16_t row = 0; row < 25; ++row) {
    for (uint16_t i = 0; i < sizeof block; ++i)
      block[i] = PeekByte(Video, static_cast<uint16_t>(row * sizeof block + i));
    if (ToolWrite(scr, block, sizeof block) != sizeof block) return 3;
  }
  ToolClose(scr);
  static_assert(sizeof block * 25 == ScreenBytes);

  uint16_t sta = Open(Words[1], ".STA");
  if (sta == 0xFFFF) return 3;
  Put("SHAPE ");
  Hex(PeekByte(Bios, 0x60), 2);
  Put(' ');
  Hex(PeekByte(Bios, 0x61), 2);
  EndLine(sta);
  Put("CURSOR ");
  Decimal(PeekByte(Bios, 0x50));
  Put(' ');
  Decimal(PeekByte(Bios, 0x51));
  EndLine(sta);
  Put("KEYS ");
  Decimal(KeysWaiting());
  EndLine(sta);
  Put("BUFFER ");
  Hex(PeekWord(Bios, 0x80), 4);
  Put(' ');
  Hex(PeekWord(Bios, 0x82), 4);
  EndLine(sta);
  ToolClose(sta);
  return 0;
}

uint8_t Read() {
  uint16_t n;
  const char* s = Words[1];
  if (WordCount != 2 || !Number(s, 10, 0, n)) return 2;
  for (uint16_t i = 0; i < n; ++i) {
    Put("KEY ");
    Hex(ToolReadKey(), 4);
    EndLine(1);
  }
  return 0;
}

uint8_t Vectors() {
  if (WordCount != 1) return 2;
  Put("VECS");
  for (uint8_t v = 0x22; v <= 0x24; ++v) {
    uint32_t vector = Int21GetVector(v);
    Put(' ');
    Hex(v, 2);
    Put(' ');
    Hex(static_cast<uint16_t>(vector >> 16), 4);
    Put(':');
    Hex(static_cast<uint16_t>(vector), 4);
  }
  EndLine(1);
  return 0;
}

}  // namespace

extern "C" uint8_t DosMain() {
  SplitTail();
  if (WordCount == 0) return 2;
  if (Same(Words[0], "KEYS")) return Keys();
  if (Same(Words[0], "SHAPE")) return Shape();
  if (Same(Words[0], "DUMP")) return Dump();
  if (Same(Words[0], "READ")) return Read();
  if (Same(Words[0], "VECS")) return Vectors();
  return 2;
}
