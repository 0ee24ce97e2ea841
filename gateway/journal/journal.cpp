// The hand-over's rollback journal: records written before each change, and
// the one routine that settles them, used alike by the run's own end and by
// the next run after a crash.
#include "gateway/journal/journal.h"

#include "gateway/errors/errors.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

constexpr char JournalName[] = "KOPPEL.JRN";
constexpr uint16_t BlockSize = 512;
constexpr uint16_t HeaderSlot = 0;
constexpr uint16_t MoveSlot = 1;
// The node's busy flag: undone after every change of the outbound.
constexpr uint16_t BusySlot = 2;
constexpr uint16_t FirstSendSlot = 3;
// 200 entries need at most three records each.
constexpr uint16_t SlotLimit = 1024;
// A flow-file line fits; a longer append is known by length and check sum.
constexpr uint16_t KeptContent = 96;
constexpr uint8_t Magic[4] = {'K', 'P', 'J', '1'};

namespace Kind {
constexpr uint8_t Header = 1;
constexpr uint8_t HandOverCopy = 2;
constexpr uint8_t MoveCopy = 3;
constexpr uint8_t Append = 4;
constexpr uint8_t Rename = 5;
constexpr uint8_t BusyFlag = 6;
}  // namespace Kind
constexpr uint8_t FileExisted = 1;

// The layout of a block, the same for every build: numbers little-endian,
// paths as a length byte and 79 characters.
namespace At {
constexpr uint16_t Magic = 0, Run = 4, Slot = 8, Kind = 10, Flags = 11, Size = 12, CutAt = 16,
                   After = 20, Crc = 24, ContentLen = 28, TailLen = 30, PathA = 32, PathB = 112,
                   PathC = 192, Tail = 272, Content = 400, Check = 508;
}  // namespace At
constexpr uint16_t PathField = 80;
static_assert(At::Content + KeptContent <= At::Check, "a record fits its block");

struct Record {
  uint8_t Kind;
  uint8_t Flags;
  int32_t Size;    // copies: the source's bytes; renames: the file's; appends: the length before
  int32_t CutAt;   // appends: where the new text starts
  int32_t After;   // appends: the length the append leaves
  uint32_t Crc;    // appends: of all the new text
  uint16_t ContentLen;
  uint8_t TailLen;
  // copies: source, temporary, target; appends and the busy flag: the file;
  // renames: from, to
  PathText A, B, C;
  uint8_t Tail[TextBufferSize];
  uint8_t Content[KeptContent];
};

uint8_t Block[BlockSize];
Record Current;  // the record being written or settled
uint8_t Scratch[2][512];

FileHandle Journal = -1;
bool Active = false;
// The header is written with the first record: a run that changes nothing
// writes nothing.
bool HeaderWritten = false;
uint32_t RunId = 0;
uint16_t NextSlot = FirstSendSlot;
HandOver State = HandOver::NotStarted;
bool Skipped = false;
uint32_t TempCounter = 0;
constexpr uint8_t MaxTracked = 4;
FileHandle Tracked[MaxTracked];
uint8_t TrackedCount = 0;
ExitProc NextExitProc = nullptr;
// The busy flag's record, while the run holds the flag.
Record Busy;
bool BusyHeld = false;

// --- Blocks ----------------------------------------------------------------

void Put16(uint16_t at, uint16_t v) {
  Block[at] = static_cast<uint8_t>(v);
  Block[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint16_t at, uint32_t v) {
  Put16(at, static_cast<uint16_t>(v));
  Put16(at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t Get16(uint16_t at) { return static_cast<uint16_t>(Block[at] | Block[at + 1] << 8); }
uint32_t Get32(uint16_t at) { return Get16(at) | static_cast<uint32_t>(Get16(at + 2)) << 16; }

void PutPath(uint16_t at, StrRef path) {
  uint16_t n = path.Len < PathField - 1 ? path.Len : PathField - 1;
  Block[at] = static_cast<uint8_t>(n);
  CopyBytes(Block + at + 1, path.Ptr, n);
}
void GetPath(uint16_t at, PathText& path) {
  uint8_t n = Block[at] < PathField - 1 ? Block[at] : PathField - 1;
  path = StrRef(reinterpret_cast<const char*>(Block + at + 1), n);
}

int32_t SlotOffset(uint16_t slot) { return static_cast<int32_t>(slot) * BlockSize; }

bool WriteHeader();

bool WriteBlock(uint16_t slot, uint8_t kind) {
  if (!HeaderWritten && slot != HeaderSlot && !WriteHeader()) return false;
  CopyBytes(Block + At::Magic, Magic, 4);
  Put32(At::Run, RunId);
  Put16(At::Slot, slot);
  Block[At::Kind] = kind;
  Put32(At::Check, Crc32(0, Block, At::Check));
  int32_t pos;
  uint16_t written = 0;
  return DosSeek(Journal, SlotOffset(slot), SeekFrom::Start, pos) == DosErr::None &&
         DosWrite(Journal, Block, BlockSize, written) == DosErr::None && written == BlockSize;
}

bool WriteHeader() {
  uint8_t record[BlockSize];
  CopyBytes(record, Block, BlockSize);
  FillBytes(Block, 0, BlockSize);
  bool ok = WriteBlock(HeaderSlot, Kind::Header);
  CopyBytes(Block, record, BlockSize);
  HeaderWritten = ok;
  return ok;
}

enum class Read : uint8_t { Valid, Invalid, Failed };

// A block of the run's journal: whole, with its check sum, and of that run.
Read ReadBlock(uint16_t slot, uint32_t run, bool anyRun = false) {
  int32_t pos;
  uint16_t got = 0;
  if (DosSeek(Journal, SlotOffset(slot), SeekFrom::Start, pos) != DosErr::None ||
      DosRead(Journal, Block, BlockSize, got) != DosErr::None)
    return Read::Failed;
  if (got != BlockSize) return Read::Invalid;
  for (uint8_t i = 0; i < 4; ++i)
    if (Block[At::Magic + i] != Magic[i]) return Read::Invalid;
  if (Get32(At::Check) != Crc32(0, Block, At::Check) || Get16(At::Slot) != slot) return Read::Invalid;
  if (!anyRun && Get32(At::Run) != run) return Read::Invalid;
  return Read::Valid;
}

void Encode(const Record& r) {
  FillBytes(Block, 0, BlockSize);
  Block[At::Flags] = r.Flags;
  Put32(At::Size, static_cast<uint32_t>(r.Size));
  Put32(At::CutAt, static_cast<uint32_t>(r.CutAt));
  Put32(At::After, static_cast<uint32_t>(r.After));
  Put32(At::Crc, r.Crc);
  Put16(At::ContentLen, r.ContentLen);
  Block[At::TailLen] = r.TailLen;
  PutPath(At::PathA, r.A);
  PutPath(At::PathB, r.B);
  PutPath(At::PathC, r.C);
  CopyBytes(Block + At::Tail, r.Tail, r.TailLen);
  CopyBytes(Block + At::Content, r.Content, r.ContentLen);
}

void Decode(Record& r) {
  r.Kind = Block[At::Kind];
  r.Flags = Block[At::Flags];
  r.Size = static_cast<int32_t>(Get32(At::Size));
  r.CutAt = static_cast<int32_t>(Get32(At::CutAt));
  r.After = static_cast<int32_t>(Get32(At::After));
  r.Crc = Get32(At::Crc);
  r.ContentLen = Get16(At::ContentLen) < KeptContent ? Get16(At::ContentLen) : KeptContent;
  r.TailLen = Block[At::TailLen] < TextBufferSize ? Block[At::TailLen] : TextBufferSize;
  GetPath(At::PathA, r.A);
  GetPath(At::PathB, r.B);
  GetPath(At::PathC, r.C);
  CopyBytes(r.Tail, Block + At::Tail, r.TailLen);
  CopyBytes(r.Content, Block + At::Content, r.ContentLen);
}

// --- Files as the journal's settling sees them ------------------------------

bool SizeOf(StrRef path, int32_t& size) {
  FindData found;
  if (DosFindFirst(path, Attr::FilesOnly, found) != DosErr::None) return false;
  size = found.Size;
  return true;
}

bool Exists(StrRef path) {
  int32_t size;
  return SizeOf(path, size);
}

bool DeleteIfThere(StrRef path) { return !Exists(path) || DosDelete(path) == DosErr::None; }

bool ReadAt(FileHandle h, int32_t at, uint8_t* buffer, uint16_t count) {
  int32_t pos;
  uint16_t got = 0;
  return DosSeek(h, at, SeekFrom::Start, pos) == DosErr::None &&
         DosRead(h, buffer, count, got) == DosErr::None && got == count;
}

bool SameBytes(const uint8_t* a, const uint8_t* b, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Both files hold the same bytes.
bool SameContent(StrRef a, StrRef b) {
  FileHandle ha, hb;
  if (DosOpen(a, OpenMode::Read, ha) != DosErr::None) return false;
  if (DosOpen(b, OpenMode::Read, hb) != DosErr::None) {
    DosClose(ha);
    return false;
  }
  bool same = true;
  for (;;) {
    uint16_t ga = 0, gb = 0;
    if (DosRead(ha, Scratch[0], sizeof Scratch[0], ga) != DosErr::None ||
        DosRead(hb, Scratch[1], sizeof Scratch[1], gb) != DosErr::None || ga != gb ||
        !SameBytes(Scratch[0], Scratch[1], ga)) {
      same = false;
      break;
    }
    if (ga == 0) break;
  }
  DosClose(ha);
  DosClose(hb);
  return same;
}

// --- Settling -----------------------------------------------------------------

// A move cut short: its temporary goes; when the target is whole beside its
// source, the move is completed (or, where the source cannot be removed, the
// target goes, so that the file stays in one place).
bool SettleMove(const Record& r) {
  if (!DeleteIfThere(r.B)) return false;
  int32_t sourceSize, targetSize;
  if (!SizeOf(r.A, sourceSize) || !SizeOf(r.C, targetSize)) return true;
  if (sourceSize != r.Size || targetSize != r.Size || !SameContent(r.A, r.C)) return true;
  return DosDelete(r.A) == DosErr::None || DosDelete(r.C) == DosErr::None;
}

// How many of the n bytes at at equal bytes, reading in pieces; -1 when the
// file cannot be read.
int32_t CommonPrefix(FileHandle h, int32_t at, const uint8_t* bytes, int32_t n) {
  int32_t same = 0;
  while (same < n) {
    uint16_t piece = n - same < 512 ? static_cast<uint16_t>(n - same) : 512;
    if (!ReadAt(h, at + same, Scratch[0], piece)) return -1;
    for (uint16_t i = 0; i < piece; ++i, ++same)
      if (Scratch[0][i] != bytes[same]) return same;
  }
  return same;
}

bool SameAt(FileHandle h, int32_t at, const uint8_t* bytes, int32_t n) {
  return CommonPrefix(h, at, bytes, n) == n;
}

bool CrcMatches(FileHandle h, int32_t from, int32_t to, uint32_t expected) {
  uint32_t crc = 0;
  for (int32_t pos = from; pos < to;) {
    uint16_t n = to - pos < 512 ? static_cast<uint16_t>(to - pos) : 512;
    if (!ReadAt(h, pos, Scratch[0], n)) return false;
    crc = Crc32(crc, Scratch[0], n);
    pos += n;
  }
  return crc == expected;
}

// The file is as the append left it at some moment: the old end before the
// cut in place; from the cut on the new text as far as it was written (what
// the record kept of it, byte by byte; a longer text by its check sum when
// whole), and within the old length, the old bytes after it.
bool AsTheAppendLeftIt(FileHandle h, const Record& r, int32_t length) {
  const bool existed = (r.Flags & FileExisted) != 0;
  const int32_t oldLength = existed ? r.Size : 0;
  const int32_t tailStart = oldLength - r.TailLen;
  if (length < r.CutAt || length > (oldLength > r.After ? oldLength : r.After)) return false;
  const int32_t kept = r.CutAt - tailStart;
  if (existed && kept > 0 && !SameAt(h, tailStart, r.Tail, kept)) return false;
  const int32_t span = length - r.CutAt;
  const int32_t known = span < r.ContentLen ? span : r.ContentLen;
  const int32_t newBytes = CommonPrefix(h, r.CutAt, r.Content, known);
  if (newBytes < 0) return false;
  if (newBytes < known) {
    if (length > oldLength) return false;
    return SameAt(h, r.CutAt + newBytes, r.Tail + kept + newBytes, length - (r.CutAt + newBytes));
  }
  if (span > r.ContentLen && length == r.After) return CrcMatches(h, r.CutAt, length, r.Crc);
  return true;
}

// The append undone where the file is still as the append left it: the old
// bytes back from the cut on and the old length, or a file the append
// created removed again.
bool UndoAppendRecord(const Record& r) {
  FileHandle h;
  uint16_t code = DosOpen(r.A, OpenMode::ReadWrite, h);
  if (code == DosErr::FileNotFound || code == DosErr::PathNotFound) return true;
  if (code != DosErr::None) return false;
  const bool existed = (r.Flags & FileExisted) != 0;
  int32_t length = 0;
  if (DosSeek(h, 0, SeekFrom::End, length) != DosErr::None) {
    DosClose(h);
    return false;
  }
  bool ok = true;
  bool undo = AsTheAppendLeftIt(h, r, length);
  if (undo && existed) {
    const uint16_t kept = static_cast<uint16_t>(r.CutAt - (r.Size - r.TailLen));
    const uint16_t put = static_cast<uint16_t>(r.Size - r.CutAt);
    int32_t pos;
    uint16_t written = 0;
    // A file the append never reached (its writes refused: a link) needs
    // no write, and may not take one.
    ok = (length == r.Size && SameAt(h, r.CutAt, r.Tail + kept, put)) ||
         (DosSeek(h, r.CutAt, SeekFrom::Start, pos) == DosErr::None &&
          (put == 0 || (DosWrite(h, r.Tail + kept, put, written) == DosErr::None && written == put)) &&
          (length <= r.Size ||
           (DosSeek(h, r.Size, SeekFrom::Start, pos) == DosErr::None && DosTruncate(h) == DosErr::None)));
  }
  if (DosClose(h) != DosErr::None) ok = false;
  if (undo && !existed) ok = ok && DosDelete(r.A) == DosErr::None;
  return ok;
}

// The flag's temporary goes; the flag only while it holds what the run
// wrote into it: another mailer's flag in its place stays.
bool UndoBusyFlag(const Record& r) {
  int32_t size;
  if (!DeleteIfThere(r.B)) return false;
  if (!SizeOf(r.A, size) || size != r.ContentLen) return true;
  FileHandle h;
  if (DosOpen(r.A, OpenMode::Read, h) != DosErr::None) return false;
  const bool ours = ReadAt(h, 0, Scratch[0], r.ContentLen) && SameBytes(Scratch[0], r.Content, r.ContentLen);
  DosClose(h);
  return !ours || DosDelete(r.A) == DosErr::None;
}

bool UndoRecord(const Record& r) {
  switch (r.Kind) {
    case Kind::BusyFlag:
      return UndoBusyFlag(r);
    case Kind::HandOverCopy: {
      if (!DeleteIfThere(r.B)) return false;
      int32_t size;
      if (SizeOf(r.C, size) && size == r.Size) return DosDelete(r.C) == DosErr::None;
      return true;
    }
    case Kind::Append:
      return UndoAppendRecord(r);
    case Kind::Rename: {
      int32_t size;
      if (SizeOf(r.B, size) && size == r.Size && !Exists(r.A))
        return DosRename(r.B, r.A) == DosErr::None;
      return true;
    }
    default:
      return true;
  }
}

bool Truncate(uint16_t slots) {
  int32_t pos;
  return DosSeek(Journal, SlotOffset(slots), SeekFrom::Start, pos) == DosErr::None &&
         DosTruncate(Journal) == DosErr::None;
}

// What settling the journal's records achieved.
struct Settled {
  bool Move;     // the move in progress completed or cleaned up (or none)
  bool Changes;  // every recorded change of the outbound undone (when asked)
};

// Settles the move in progress and, with undo, takes back every recorded
// change of the outbound, last first. The journal itself stays as it is.
Settled Settle(bool undo) {
  Settled done{false, false};
  Read header = ReadBlock(HeaderSlot, 0, true);
  if (header == Read::Failed) return done;
  if (header == Read::Invalid || Block[At::Kind] != Kind::Header) return Settled{true, true};
  const uint32_t run = Get32(At::Run);

  Read move = ReadBlock(MoveSlot, run);
  if (move == Read::Failed) return done;
  if (move == Read::Valid) {
    Decode(Current);
    done.Move = SettleMove(Current);
  } else {
    done.Move = true;
  }
  if (!undo) {
    done.Changes = true;
    return done;
  }
  int32_t length = 0;
  if (DosSeek(Journal, 0, SeekFrom::End, length) != DosErr::None) return done;
  int32_t blocks = (length + BlockSize - 1) / BlockSize;
  uint16_t last = blocks > SlotLimit ? SlotLimit : static_cast<uint16_t>(blocks);
  done.Changes = true;
  for (uint16_t slot = last; slot-- > BusySlot;) {
    Read r = ReadBlock(slot, run);
    if (r == Read::Failed) {
      done.Changes = false;
      return done;
    }
    if (r == Read::Invalid) continue;
    Decode(Current);
    if (!UndoRecord(Current)) done.Changes = false;
  }
  return done;
}

// The journal goes; under the lock, so that no other run takes it meanwhile.
bool Remove() { return Journal >= 0 && DosDeleteOpenFile(Journal, JournalName) == DosErr::None; }

// Everything undone, the journal gone; where the move must wait for the next
// run, only the move's records kept; where a change could not be undone,
// everything kept for the next run.
void TakeBack() {
  if (Journal < 0) return;
  Settled done = Settle(true);
  if (!done.Changes) return;
  if (done.Move) Remove();
  else Truncate(BusySlot);
}

uint32_t RunIdFromClock() {
  DosDate d;
  DosTime t;
  DosGetDate(d);
  DosGetTime(t);
  uint32_t id = d.Year;
  id = id * 13 + d.Month;
  id = id * 32 + d.Day;
  id = id * 24 + t.Hour;
  id = id * 60 + t.Minute;
  id = id * 60 + t.Second;
  return id * 100 + t.Hundredths;
}

// The run's end: what was handed over is kept or taken back, and the exit
// code says which.
void SettleAtExit() {
  SetExitProcedure(NextExitProc);
  // Ended while settling what a dead run left: the rest stays for the next
  // run, but an empty journal goes.
  if (!Active) {
    int32_t length = -1;
    if (DosSeek(Journal, 0, SeekFrom::End, length) == DosErr::None && length == 0) Remove();
    return;
  }
  for (uint8_t i = 0; i < TrackedCount; ++i) DosClose(Tracked[i]);
  TrackedCount = 0;
  uint8_t code = HandOverExitCode(static_cast<uint8_t>(ExitCode()));
  // After the sending phase a break must not end the process as a crash
  // would: CrossPoint then sends everything again.
  if (State == HandOver::Sent) EndWithoutBreak();
  bool keep = State == HandOver::Sent && !Skipped;
  if (keep) {
    // The commit is the journal's removal, the run's last change: nothing
    // that follows can cut the run short in a way CrossPoint would not see.
    // Where the move must wait for the next run, the end of the records of
    // the outbound is the commit instead.
    Settled done = Settle(false);
    // The busy flag goes right before the commit: a run cut short between
    // the two has its hand-over taken back by the next, so no change of the
    // disk follows the commit.
    bool flagGone = !BusyHeld || UndoBusyFlag(Busy);
    bool committed = flagGone && (done.Move ? Remove() : Truncate(BusySlot));
    if (!committed) {
      // What cannot be kept is taken back, and CrossPoint is told so; the
      // log only then, so that a run cut short while it is mended has
      // nothing handed over.
      TakeBack();
      code = 2;
      NoteTakeBackInLog(code);
    }
  } else {
    TakeBack();
  }
  Active = false;
  BusyHeld = false;
  SetExitCode(code);
}

}  // namespace

// Four bits at a time, from a table of 16: a quarter of the steps of one
// bit at a time (a record is summed at every copy), for 64 bytes.
uint32_t Crc32(uint32_t crc, const void* bytes, uint16_t count) {
  static const uint32_t Nibble[16] = {
      0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
      0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
      0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  crc = ~crc;
  for (uint16_t i = 0; i < count; ++i) {
    crc ^= p[i];
    crc = (crc >> 4) ^ Nibble[crc & 15u];
    crc = (crc >> 4) ^ Nibble[crc & 15u];
  }
  return ~crc;
}

JournalStart OpenJournal() {
  FileHandle h = -1;
  bool locked = false;
  for (uint8_t attempt = 0; attempt < 3 && !locked; ++attempt) {
    uint16_t code = DosOpen(JournalName, OpenMode::ReadWrite, h);
    if (code == DosErr::FileNotFound) {
      code = DosCreateNew(JournalName, h);
      if (code == DosErr::FileAlreadyExists) continue;
    }
    if (code != DosErr::None) return JournalStart::Unusable;
    code = DosLockFile(h);
    if (code == DosErr::None) {
      locked = true;
      break;
    }
    DosClose(h);
    if (code == DosErr::LockViolation) return JournalStart::Busy;
    if (code != DosErr::FileNotFound) return JournalStart::Unusable;
  }
  if (!locked) return JournalStart::Unusable;
  Journal = h;
  NextExitProc = ExitProcedure();
  SetExitProcedure(SettleAtExit);
  Settled done = Settle(true);
  if (!done.Move || !done.Changes) return JournalStart::NotRecovered;
  if (!Truncate(0)) return JournalStart::Unusable;

  RunId = RunIdFromClock();
  TempCounter = 0;
  NextSlot = FirstSendSlot;
  HeaderWritten = false;
  Active = true;
  SetExitCodeFilter(HandOverExitCode);
  return JournalStart::Ready;
}

void BeginSending() { State = HandOver::Sending; }
void EndSending() { State = HandOver::Sent; }
HandOver HandOverState() { return State; }
void NoteEntrySkipped() { Skipped = true; }
bool EntrySkipped() { return Skipped; }

uint8_t HandOverExitCode(uint8_t code) {
  switch (State) {
    case HandOver::Sent:
      return Skipped ? 2 : code == 0 ? 0 : 1;
    case HandOver::Sending:
      return code <= 1 ? 2 : code;
    default:
      return code;
  }
}

bool RecordCopy(CopyKind kind, StrRef source, StrRef temp, StrRef target, int32_t size,
                uint16_t& slot) {
  if (!Active) return true;
  bool fresh = false;
  if (kind == CopyKind::Move) {
    slot = MoveSlot;
  } else if (slot == 0) {
    if (NextSlot >= SlotLimit) return false;
    slot = NextSlot;
    fresh = true;
  }
  Record& r = Current;
  r.Flags = 0;
  r.Size = size;
  r.CutAt = r.After = 0;
  r.Crc = 0;
  r.ContentLen = 0;
  r.TailLen = 0;
  r.A = source;
  r.B = temp;
  r.C = target;
  Encode(r);
  if (!WriteBlock(slot, kind == CopyKind::Move ? Kind::MoveCopy : Kind::HandOverCopy)) return false;
  if (fresh) ++NextSlot;
  return true;
}

namespace {
void MakeAppendRecord(StrRef path, bool existed, const AppendPoint& at, StrRef content,
                      int32_t length, uint32_t crc, Record& r) {
  r.Kind = Kind::Append;
  r.Flags = existed ? FileExisted : 0;
  r.Size = existed ? at.Length : 0;
  r.CutAt = existed ? at.CutAt : 0;
  r.After = r.CutAt + length;
  r.Crc = crc;
  r.ContentLen = content.Len < KeptContent ? content.Len : KeptContent;
  r.TailLen = existed ? at.TailLen : 0;
  r.A = path;
  r.B.Clear();
  r.C.Clear();
  CopyBytes(r.Tail, at.Tail, r.TailLen);
  CopyBytes(r.Content, content.Ptr, r.ContentLen);
}
}  // namespace

bool RecordAppend(StrRef path, bool existed, const AppendPoint& at, StrRef content,
                  int32_t length, uint32_t crc, uint16_t& slot) {
  if (!Active) return true;
  if (slot == 0 && NextSlot >= SlotLimit) return false;
  MakeAppendRecord(path, existed, at, content, length, crc, Current);
  Encode(Current);
  uint16_t s = slot == 0 ? NextSlot : slot;
  if (!WriteBlock(s, Kind::Append)) return false;
  if (slot == 0) {
    slot = s;
    ++NextSlot;
  }
  return true;
}

bool UndoAppend(StrRef path, bool existed, const AppendPoint& at, StrRef content, int32_t length,
                uint32_t crc) {
  MakeAppendRecord(path, existed, at, content, length, crc, Current);
  return UndoAppendRecord(Current);
}

bool RecordBusyFlag(StrRef path, StrRef temp, StrRef content) {
  if (!Active) return true;
  // Its other fields stay as the program started them: empty.
  Record& r = Busy;
  r.A = path;
  r.B = temp;
  r.ContentLen = content.Len < KeptContent ? content.Len : KeptContent;
  CopyBytes(r.Content, content.Ptr, r.ContentLen);
  Encode(r);
  BusyHeld = WriteBlock(BusySlot, Kind::BusyFlag);
  return BusyHeld;
}

uint32_t JournalRunId() { return RunId; }

bool RecordRename(StrRef from, StrRef to) {
  if (!Active) return true;
  if (NextSlot >= SlotLimit) return false;
  Record& r = Current;
  r.Flags = 0;
  if (!SizeOf(from, r.Size)) r.Size = -1;
  r.CutAt = r.After = 0;
  r.Crc = 0;
  r.ContentLen = 0;
  r.TailLen = 0;
  r.A = from;
  r.B = to;
  r.C.Clear();
  Encode(r);
  if (!WriteBlock(NextSlot, Kind::Rename)) return false;
  ++NextSlot;
  return true;
}

void TrackHandle(FileHandle handle) {
  if (TrackedCount < MaxTracked) Tracked[TrackedCount++] = handle;
}

void UntrackHandle(FileHandle handle) {
  for (uint8_t i = 0; i < TrackedCount; ++i)
    if (Tracked[i] == handle) {
      Tracked[i] = Tracked[--TrackedCount];
      return;
    }
}

namespace {
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool IsTemporaryName(StrRef name) {
  if (name.Len != 12 || name[0] != '~' || name[1] != 'K' || name[2] != 'P') return false;
  for (uint16_t i = 3; i < 8; ++i)
    if (!IsUpperHex(name[i])) return false;
  return SameText(name.Sub(8), ".$$$");
}

Text<12> NextTemporaryName() {
  Text<12> name("~KP");
  name += HexDigits(RunId + TempCounter++, 5);
  name += ".$$$";
  return name;
}
