// BRKPROBE.EXE, breaks in KOPPEL.EXE's DOS backend seen from inside, and
// the file services a crash-safe hand-over rests on: built like KOPPEL.EXE
// (its start code, the backend, the portable runtime), with a command line
// in place of the gateway.
//   BRKPROBE mode command [n]
// mode:
//   PROC   a break procedure is set; it writes "BREAK n" and ends the run by
//          HaltByBreak(9)
//   KEEP   a break procedure is set; it writes "BREAK n" and lets the run go on
//   NEST   as KEEP, and in its first call it raises interrupt 23h itself and
//          calls a service ("BREAK 1 DONE" after it)
//   NONE   no break procedure
// command:
//   INT23  raises interrupt 23h as DOS does when it notices Ctrl-C, every
//          register set: "INT23 KEPT" when the handler left them alone
//          (else "INT23 CHANGED" and the registers); then twice "SERVICE",
//          a service call and "AFTER"
//   INT24  raises interrupt 24h as DOS does for a drive not ready (fail,
//          retry and ignore allowed): "INT24 AL=xx" and KEPT or CHANGED for
//          the other registers
//   KEYS n reads n key codes with ReadKeyCode: "KEY xx" each
//   WAIT n n times: waits with KeyWaiting for a key and reads it: "KEY xx"
//   OPEN path  DosOpen for reading: "OPEN code"
//   FIND pattern mask  DosFindFirst and DosFindNext with the mask (two hex
//          digits): "FOUND name attribute size" for each entry, then "END code"
//   IDLE n n times WaitForKey(10), which gives a time slice away: "IDLE k",
//          k the number of the waits that found a key waiting
//   VECS   "VECS 23 OURS|OTHER 24 OURS|OTHER": whether the vectors lead into
//          the program's code segment
//   CREATE path  DosCreateNew: "CREATE code"; once created, DosLockFile on
//          it: "LOCK code"
//   FINDOPEN pattern mask  as FIND, and each entry found is opened by the
//          pattern's directory and its name: "OPEN name code", then "END n"
//          for its size by a seek and "READ bytes" for its first 8 bytes
//   SEEKS path  seeks, reads, writes and a cut on a file of 10 bytes, the
//          cut seen by a second handle: "END n" and "AT n" for positions, "READ
//          bytes" for what was read, "CODE code" for a failed call
//   HOLD path how result mark  creates path and writes 100 bytes to it,
//          then with how BARRIER calls DosBarrier; writes "BARRIER code" (or
//          "NONE") to the file result, closes it, makes the file mark and
//          waits with path still open until the machine is killed
// Every run ends through the runtime's exit chain, whose procedure writes
// "EXIT code BREAK 0|1". The lines of the two procedures go through the
// backend's DosWrite; all others are written by DOS directly, so that only
// the service calls named above can hand a break over.
#include "platform/dos/real.h"
#include "platform/runtime.h"
#include "platform/services.h"

struct ProbeRegs {
  uint16_t AX, BX, CX, DX, SI, DI, BP, DS, ES, FlagsBefore, FlagsAfter;
};

extern "C" {
DOS16_ASM void ProbeInt23(ProbeRegs* regs);
DOS16_ASM void ProbeInt24(ProbeRegs* regs);
}

namespace {

Text<80> Line;

void PutHex(uint16_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) Line += "0123456789ABCDEF"[(v >> (4 * i)) & 15];
}

// The line so far, by DOS directly.
void Raw() {
  Line += "\r\n";
  RealRegs r{};
  r.AX = 0x4000;
  r.BX = 1;
  r.CX = Line.Length();
  r.DX = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Line.CStr()));
  RealInt21(&r);
  Line.Clear();
}

void Raw(const char* text) {
  Line = text;
  Raw();
}

// A line through the backend's service.
void Service(StrRef text) {
  Text<80> l(text);
  l += "\r\n";
  uint16_t written;
  DosWrite(StdOutHandle, l.CStr(), l.Length(), written);
}

ProbeRegs Pattern() {
  uint16_t data;
  asm("movw %%ds, %0" : "=r"(data));
  ProbeRegs r{};
  r.AX = 0x1111;
  r.BX = 0x2222;
  r.CX = 0x3333;
  r.DX = 0x4444;
  r.SI = 0x5555;
  r.DI = 0x6666;
  r.BP = 0x7777;
  r.DS = data;
  r.ES = data;
  return r;
}

bool KeepGoing = false;
bool Nest = false;
int Breaks = 0;

void OnBreak() {
  ++Breaks;
  Text<20> l("BREAK ");
  l += DecimalText(Breaks);
  Service(l);
  if (Nest && Breaks == 1) {
    ProbeRegs r = Pattern();
    ProbeInt23(&r);
    DosTime t;
    DosGetTime(t);
    Service("BREAK 1 DONE");
  }
  if (!KeepGoing) HaltByBreak(9);
}

void OnExit() {
  SetExitProcedure(nullptr);
  Text<30> l("EXIT ");
  l += DecimalText(ExitCode());
  l += EndingByBreak() ? " BREAK 1" : " BREAK 0";
  Service(l);
}

// Every register but the bits of AX outside axMask.
void Compare(const char* name, const ProbeRegs& before, const ProbeRegs& after, uint16_t axMask) {
  Line = name;
  const uint16_t b[] = {static_cast<uint16_t>(before.AX & axMask), before.BX, before.CX, before.DX,
                        before.SI, before.DI, before.BP, before.DS, before.ES, after.FlagsBefore};
  const uint16_t a[] = {static_cast<uint16_t>(after.AX & axMask), after.BX, after.CX, after.DX,
                        after.SI, after.DI, after.BP, after.DS, after.ES, after.FlagsAfter};
  const char* names[] = {"AX", "BX", "CX", "DX", "SI", "DI", "BP", "DS", "ES", "FLAGS"};
  bool kept = true;
  for (int i = 0; i < 10; ++i) {
    if (a[i] == b[i]) continue;
    if (kept) Line += " CHANGED";
    kept = false;
    Line += ' ';
    Line += names[i];
  }
  if (kept) Line += " KEPT";
  Raw();
}

void Int23() {
  ProbeRegs before = Pattern();
  ProbeRegs after = before;
  ProbeInt23(&after);
  Compare("INT23", before, after, 0xFFFF);
  for (int i = 0; i < 2; ++i) {
    Raw("SERVICE");
    DosTime t;
    DosGetTime(t);
    Raw("AFTER");
  }
}

void Int24() {
  ProbeRegs before = Pattern();
  before.AX = 0x3802;  // fail, retry and ignore allowed; drive C:
  before.DI = 0x0002;  // drive not ready
  ProbeRegs after = before;
  ProbeInt24(&after);
  Line = "INT24 AL=";
  PutHex(after.AX & 0xFF, 2);
  Raw();
  Compare("INT24", before, after, 0xFF00);
}

void Keys(int n, bool wait) {
  for (int i = 0; i < n; ++i) {
    if (wait)
      while (!KeyWaiting()) {
      }
    Line = "KEY ";
    PutHex(ReadKeyCode(), 2);
    Raw();
  }
}

void Report(const char* what, uint16_t code) {
  Line = what;
  Line += ' ';
  Line += DecimalText(code);
  Raw();
}

void Open() {
  Text<255> path;
  DosArg(3, path);
  FileHandle h;
  uint16_t code = DosOpen(path, OpenMode::Read, h);
  Report("OPEN", code);
  if (code == DosErr::None) DosClose(h);
}

void Find() {
  Text<255> pattern, mask;
  DosArg(3, pattern);
  DosArg(4, mask);
  uint8_t m = 0;
  for (uint16_t i = 0; i < mask.Length(); ++i) {
    char c = mask[i];
    m = static_cast<uint8_t>(m * 16 + (c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10));
  }
  FindData data;
  uint16_t code = DosFindFirst(pattern, m, data);
  for (; code == DosErr::None; code = DosFindNext(data)) {
    Line = "FOUND ";
    Line += data.NameRef();
    Line += ' ';
    PutHex(data.Attribute, 2);
    Line += ' ';
    Line += DecimalText(data.Size);
    Raw();
  }
  Report("END", code);
}

void FindOpen() {
  Text<255> pattern, mask;
  DosArg(3, pattern);
  DosArg(4, mask);
  uint8_t m = 0;
  for (uint16_t i = 0; i < mask.Length(); ++i) {
    char c = mask[i];
    m = static_cast<uint8_t>(m * 16 + (c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10));
  }
  uint16_t dir = pattern.Length();
  while (dir > 0 && pattern[dir - 1] != '\\') --dir;
  FindData data;
  uint16_t code = DosFindFirst(pattern, m, data);
  for (; code == DosErr::None; code = DosFindNext(data)) {
    if (data.Name[0] == '.') continue;
    Text<255> path(pattern.Ref().Left(dir));
    path += data.NameRef();
    FileHandle h;
    uint16_t opened = DosOpen(path, OpenMode::Read, h);
    Line = "OPEN ";
    Line += data.NameRef();
    Line += ' ';
    Line += DecimalText(opened);
    Raw();
    if (opened != DosErr::None) continue;
    int32_t size = -1;
    Report("END", DosSeek(h, 0, SeekFrom::End, size) == DosErr::None ? static_cast<uint16_t>(size) : 0xFFFF);
    char buf[8];
    uint16_t got = 0;
    int32_t start = -1;
    if (DosSeek(h, 0, SeekFrom::Start, start) == DosErr::None) DosRead(h, buf, sizeof buf, got);
    Line = "READ ";
    Line += StrRef(buf, got);
    Raw();
    DosClose(h);
  }
  Report("END", code);
}

void Idle(int n) {
  int found = 0;
  for (int i = 0; i < n; ++i) found += WaitForKey(10) ? 1 : 0;
  Line = "IDLE ";
  Line += DecimalText(found);
  Raw();
}

void Vectors() {
  Line = "VECS";
  const uint8_t vectors[] = {0x23, 0x24};
  for (uint8_t v : vectors) {
    uint16_t segment = FarPeekWord(0, static_cast<uint16_t>(v * 4 + 2));
    Line += ' ';
    PutHex(v, 2);
    Line += segment == CodeSegment() ? " OURS" : " OTHER";
  }
  Raw();
}

void Create() {
  Text<255> path;
  DosArg(3, path);
  FileHandle h;
  uint16_t code = DosCreateNew(path, h);
  Report("CREATE", code);
  if (code != DosErr::None) return;
  Report("LOCK", DosLockFile(h));
  DosClose(h);
}

void Position(const char* what, FileHandle h, int32_t offset, SeekFrom from) {
  int32_t pos = -1;
  uint16_t code = DosSeek(h, offset, from, pos);
  if (code != DosErr::None) {
    Report("CODE", code);
    return;
  }
  Line = what;
  Line += ' ';
  Line += DecimalText(pos);
  Raw();
}

void ReadSome(FileHandle h, uint16_t count) {
  char buf[16];
  uint16_t got = 0;
  uint16_t code = DosRead(h, buf, count, got);
  if (code != DosErr::None) {
    Report("CODE", code);
    return;
  }
  Line = "READ ";
  Line += StrRef(buf, got);
  Raw();
}

void Seeks() {
  Text<255> path;
  DosArg(3, path);
  FileHandle h, g;
  uint16_t code = DosOpen(path, OpenMode::ReadWrite, h);
  Report("OPEN", code);
  if (code != DosErr::None) return;
  Position("END", h, 0, SeekFrom::End);
  Position("AT", h, 0, SeekFrom::Start);
  ReadSome(h, 4);
  Position("AT", h, 0, SeekFrom::Current);
  Position("AT", h, -2, SeekFrom::Current);
  ReadSome(h, 3);
  Position("END", h, 0, SeekFrom::End);
  uint16_t written = 0;
  code = DosWrite(h, "AB", 2, written);
  Report("WRITE", code == DosErr::None ? written : code);
  Position("AT", h, 0, SeekFrom::Current);
  Position("END", h, 0, SeekFrom::End);
  code = DosOpen(path, OpenMode::Read, g);
  Report("OPEN", code);
  if (code != DosErr::None) return;
  // Cut through the first handle: the second learns the new end.
  Position("AT", h, 5, SeekFrom::Start);
  Report("CUT", DosTruncate(h));
  Position("END", g, 0, SeekFrom::End);
  DosClose(g);
  DosClose(h);
  code = DosOpen(path, OpenMode::Read, h);
  Report("OPEN", code);
  if (code != DosErr::None) return;
  Position("AT", h, 1, SeekFrom::Start);
  ReadSome(h, 10);
  Position("AT", h, -2, SeekFrom::End);
  ReadSome(h, 10);
  DosClose(h);
}

void Hold() {
  Text<255> path, how, name;
  DosArg(3, path);
  DosArg(4, how);
  char bytes[100];
  for (char& b : bytes) b = 'x';
  FileHandle h, r;
  uint16_t written;
  if (DosCreate(path, h) != DosErr::None || DosWrite(h, bytes, sizeof bytes, written) != DosErr::None) Halt(3);
  Line = "NONE";
  if (how == "BARRIER") {
    Line = "BARRIER ";
    Line += DecimalText(DosBarrier());
  }
  DosArg(5, name);
  if (DosCreate(name, r) != DosErr::None) Halt(3);
  DosWrite(r, Line.CStr(), Line.Length(), written);
  DosClose(r);
  // The mark is made last: whoever kills the machine waits for it.
  DosArg(6, name);
  if (DosCreate(name, r) != DosErr::None) Halt(3);
  for (;;) GiveTimeSlice();
}

int Number(int index) {
  Text<255> a;
  DosArg(index, a);
  int n = 0;
  for (uint16_t i = 0; i < a.Length(); ++i) n = n * 10 + (a[i] - '0');
  return n;
}

}  // namespace

extern "C" uint8_t DosMain() {
  SetExitProcedure(OnExit);
  Text<255> mode, command;
  DosArg(1, mode);
  DosArg(2, command);
  KeepGoing = mode == "KEEP" || mode == "NEST";
  Nest = mode == "NEST";
  if (mode != "NONE") SetBreakProcedure(OnBreak);
  if (command == "INT23") Int23();
  else if (command == "INT24") Int24();
  else if (command == "KEYS") Keys(Number(3), false);
  else if (command == "WAIT") Keys(Number(3), true);
  else if (command == "IDLE") Idle(Number(3));
  else if (command == "OPEN") Open();
  else if (command == "FIND") Find();
  else if (command == "VECS") Vectors();
  else if (command == "CREATE") Create();
  else if (command == "SEEKS") Seeks();
  else if (command == "FINDOPEN") FindOpen();
  else if (command == "HOLD") Hold();
  else Halt(2);
  Halt(0);
}
