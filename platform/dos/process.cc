// Clock, environment, command line and process end of KOPPEL.EXE, read
// from DOS and the program segment prefix.
#include "platform/dos/breaks.h"
#include "platform/dos/real.h"
#include "platform/services.h"

namespace {

constexpr uint16_t EnvSegmentAt = 0x2C;
constexpr uint16_t TailLengthAt = 0x80;
constexpr uint16_t TailAt = 0x81;

uint16_t EnvironmentSegment() { return FarPeekWord(PspSegment, EnvSegmentAt); }


bool Separator(char c) { return c == ' ' || c == '\t'; }

// The command tail as DOS passed it: at most 127 bytes, ended by CR.
uint8_t TailLength() {
  uint8_t n = FarPeek(PspSegment, TailLengthAt);
  return n > 127 ? 127 : n;
}

char TailChar(uint8_t i) { return static_cast<char>(FarPeek(PspSegment, TailAt + i)); }

// Finds the index-th blank-separated word of the tail (1-based); false
// when there are fewer.
bool FindArg(int index, uint8_t& start, uint8_t& end) {
  uint8_t n = TailLength();
  uint8_t i = 0;
  for (int k = 1;; ++k) {
    while (i < n && Separator(TailChar(i))) ++i;
    if (i >= n || TailChar(i) == '\r') return false;
    start = i;
    while (i < n && !Separator(TailChar(i)) && TailChar(i) != '\r') ++i;
    end = i;
    if (k == index) return true;
  }
}

}  // namespace

void DosGetDate(DosDate& date) {
  ServiceStart();
  RealRegs r{};
  r.AX = 0x2A00;
  RealInt21(&r);
  date.Year = r.CX;
  date.Month = static_cast<uint8_t>(r.DX >> 8);
  date.Day = static_cast<uint8_t>(r.DX);
  date.DayOfWeek = static_cast<uint8_t>(r.AX);
}

void DosGetTime(DosTime& time) {
  ServiceStart();
  RealRegs r{};
  r.AX = 0x2C00;
  RealInt21(&r);
  time.Hour = static_cast<uint8_t>(r.CX >> 8);
  time.Minute = static_cast<uint8_t>(r.CX);
  time.Second = static_cast<uint8_t>(r.DX >> 8);
  time.Hundredths = static_cast<uint8_t>(r.DX);
}

bool DosGetEnv(StrRef name, Text<255>& value) {
  ServiceStart();
  value.Clear();
  if (name.Empty()) return false;
  for (uint16_t i = 0; i < name.Len; ++i)
    if (name[i] == '=') return false;
  uint16_t seg = EnvironmentSegment();
  if (seg == 0) return false;
  // NAME=value strings, each ended by NUL, the block by an empty string.
  // SET writes names in upper case; a to z are compared without case.
  uint16_t at = 0;
  while (at < 0x7FFF && FarPeek(seg, at) != 0) {
    uint16_t i = 0;
    while (i < name.Len && UpperAz(static_cast<char>(FarPeek(seg, at + i))) == UpperAz(name[i])) ++i;
    if (i == name.Len && FarPeek(seg, at + i) == '=') {
      for (uint16_t p = at + i + 1; FarPeek(seg, p) != 0; ++p) value += static_cast<char>(FarPeek(seg, p));
      return true;
    }
    while (FarPeek(seg, at) != 0) ++at;
    ++at;
  }
  return false;
}

int DosArgCount() {
  ServiceStart();
  int count = 0;
  uint8_t start, end;
  while (FindArg(count + 1, start, end)) ++count;
  return count;
}

void DosArg(int index, Text<255>& value) {
  ServiceStart();
  value.Clear();
  uint8_t start, end;
  if (index < 1 || !FindArg(index, start, end)) return;
  for (uint8_t i = start; i < end; ++i) value += TailChar(i);
}

void DosProgramName(Text<79>& name) {
  ServiceStart();
  name.Clear();
  uint16_t seg = EnvironmentSegment();
  if (seg == 0) return;
  // The program's path follows the strings' end and a word count.
  uint16_t at = 0;
  while (at < 0x7FFF && !(FarPeek(seg, at) == 0 && FarPeek(seg, at + 1) == 0)) ++at;
  at += 2;
  if (FarPeekWord(seg, at) == 0) return;
  at += 2;
  uint16_t last = at;
  uint16_t p = at;
  for (; FarPeek(seg, p) != 0 && p - at < 255; ++p) {
    char c = static_cast<char>(FarPeek(seg, p));
    if (c == '\\' || c == '/' || c == ':') last = p + 1;
  }
  for (uint16_t i = last; i < p; ++i) name += static_cast<char>(FarPeek(seg, i));
}

#ifdef KOPPEL_STACK_REPORT
extern "C" char __bss_end[];
extern "C" char __stack_top[];

namespace {

// The measuring build: how deep the stack went, into STACK.TXT of the
// current directory.
void ReportStackUse() {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(__bss_end);
  const uint8_t* top = reinterpret_cast<const uint8_t*>(__stack_top);
  while (p < top && *p == 0x5A) ++p;
  Text<64> line("STACK ");
  line += DecimalText(static_cast<int32_t>(top - p));
  line += " OF ";
  line += DecimalText(static_cast<int32_t>(top - reinterpret_cast<const uint8_t*>(__bss_end)));
  line += "\r\n";
  FileHandle h;
  if (DosCreate("STACK.TXT", h) != DosErr::None) return;
  uint16_t written;
  DosWrite(h, line.CStr(), line.Length(), written);
  DosClose(h);
}

}  // namespace
#endif

#ifdef KOPPEL_CALL_REPORT
// The measuring build: interrupt 21h's calls by function and interrupt
// 10h's in all, counted by real.S, into CALLS.TXT of the current
// directory (the report's own calls not counted); then the last calls of
// interrupt 21h before the end, and the file handles still open at it,
// which DOS closes when the program ends.
extern "C" {
uint32_t RealInt21Counts[256];
uint32_t RealInt10Counts[256];
uint32_t RealInt16Counts[256];
uint32_t RealInt2FCounts[256];
DOS16_ASM void NoteInt21Call(const RealRegs* regs);
}

namespace {

struct LastCall {
  uint16_t AX, BX;
  char Name[13];  // the last component of the path the call names
};
constexpr uint8_t LastCalls = 32;
LastCall Last[LastCalls];
uint16_t CallsNoted = 0;
bool Reporting = false;

// The functions that name a path at DS:DX.
bool NamesPath(uint8_t ah) {
  switch (ah) {
    case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x41: case 0x43: case 0x4E:
    case 0x56: case 0x5B:
      return true;
    default:
      return false;
  }
}

}  // namespace

void NoteInt21Call(const RealRegs* regs) {
  if (Reporting) return;
  LastCall& c = Last[CallsNoted++ % LastCalls];
  c.AX = regs->AX;
  c.BX = regs->BX;
  c.Name[0] = 0;
  if (!NamesPath(static_cast<uint8_t>(regs->AX >> 8))) return;
  const char* path = reinterpret_cast<const char*>(static_cast<uintptr_t>(regs->DX));
  const char* name = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '\\' || *p == ':') name = p + 1;
  uint8_t n = 0;
  while (n < 12 && name[n] != 0) {
    c.Name[n] = name[n];
    ++n;
  }
  c.Name[n] = 0;
}

namespace {

const char Hex[] = "0123456789ABCDEF";

void PutHex(Text<40>& line, uint16_t v, uint8_t digits) {
  while (digits-- > 0) line += Hex[(v >> (4 * digits)) & 15];
}

void ReportCalls() {
  Reporting = true;
  uint32_t dos[256];
  uint32_t total = 0, video = 0;
  for (int i = 0; i < 256; ++i) {
    dos[i] = RealInt21Counts[i];
    total += dos[i];
    video += RealInt10Counts[i];
  }
  // The job file table in the prefix: 0FFh marks a free handle; 0 to 4 are
  // the standard devices.
  Text<40> open("OPEN");
  const uint16_t tableSize = FarPeekWord(PspSegment, 0x32);
  const uint16_t tableAt = FarPeekWord(PspSegment, 0x34), tableSeg = FarPeekWord(PspSegment, 0x36);
  for (uint16_t i = 5; i < tableSize && i < 40; ++i)
    if (FarPeek(tableSeg, tableAt + i) != 0xFF) {
      open += ' ';
      PutHex(open, i, 2);
    }
  FileHandle h;
  if (DosCreate("CALLS.TXT", h) != DosErr::None) return;
  uint16_t written;
  auto write = [&](const Text<40>& line) {
    DosWrite(h, line.CStr(), line.Length(), written);
    DosWrite(h, "\r\n", 2, written);
  };
  auto put = [&](const char* name, uint32_t n) {
    Text<40> line(name);
    line += DecimalText(static_cast<int32_t>(n));
    write(line);
  };
  put("INT21 ", total);
  put("INT10 ", video);
  for (int i = 0; i < 256; ++i) {
    if (dos[i] == 0) continue;
    char name[6] = {'A', 'H', Hex[i >> 4], Hex[i & 15], ' ', 0};
    put(name, dos[i]);
  }
  // The last calls, oldest first: "CALL", AX, BX and the path's name.
  const uint16_t noted = CallsNoted < LastCalls ? CallsNoted : LastCalls;
  for (uint16_t k = CallsNoted - noted; k != CallsNoted; ++k) {
    const LastCall& c = Last[k % LastCalls];
    Text<40> line("CALL ");
    PutHex(line, c.AX, 4);
    line += ' ';
    PutHex(line, c.BX, 4);
    if (c.Name[0] != 0) {
      line += ' ';
      line += c.Name;
    }
    write(line);
  }
  write(open);
  DosClose(h);
}

}  // namespace
#endif

// The two ends hand over no break: there is nothing left for one to stop.
void DosTerminate(uint8_t exitCode) {
#ifdef KOPPEL_STACK_REPORT
  ReportStackUse();
#endif
#ifdef KOPPEL_CALL_REPORT
  ReportCalls();
#endif
  PlaceCursor();
  RealRegs r{};
  r.AX = static_cast<uint16_t>(0x4C00 | exitCode);
  RealInt21(&r);
  for (;;) {
  }
}

// A break ends the program as any other end does: by function 4Ch with the
// code, so that a caller reading the errorlevel sees it.
void DosTerminateByBreak(uint8_t exitCode) { DosTerminate(exitCode); }

// Handle 2 is the console the screen is drawn on: nothing goes there.
void HostNote(StrRef) { ServiceStart(); }

uint32_t DosProcessId() { return PspSegment; }
bool HostLockOwnerGone(StrRef) { return false; }

// Segments count from the load address, the paragraph after the prefix,
// as in the program's map.
void DosCodeLocation(const void* addr, uint16_t& segment, uint16_t& offset) {
  ServiceStart();
  segment = static_cast<uint16_t>(CodeSegment() - (PspSegment + 0x10));
  offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(addr));
}
