// The journal's file: created and locked by one run at a time, written a
// block at a time before each change, cut back or removed when settled.
#include "gateway/journal/internal.h"

namespace Journal {

FileHandle Handle = -1;
bool Active = false;
uint32_t RunId = 0;
Record Busy;
bool BusyHeld = false;

namespace {
// Without a journal (tests of single operations): the last copy's names.
Record LastCopy;
bool Receipts = false;
}  // namespace

namespace {

constexpr char JournalName[] = "KOPPEL.JRN";

// The header is written with the first record: a run that changes nothing
// writes nothing.
bool HeaderWritten = false;
uint16_t NextSlot = FirstSendSlot;

int32_t SlotOffset(uint16_t slot) { return static_cast<int32_t>(slot) * BlockSize; }

// Blocks are read a few at a time and kept until the journal is written
// or its file changes: a batch's copies are read back twice in a row, for
// their names and then for their sources.
constexpr uint16_t KeptBlocks = 4;
uint8_t Kept[KeptBlocks][BlockSize];
uint16_t KeptFirst = 0;
uint16_t KeptCount = 0;

bool WriteHeader();

bool WriteBlock(uint16_t slot, uint8_t kind) {
  KeptCount = 0;
  if (!HeaderWritten && slot != HeaderSlot && !WriteHeader()) return false;
  Seal(slot, kind, RunId);
  int32_t pos;
  uint16_t written = 0;
  return DosSeek(Handle, SlotOffset(slot), SeekFrom::Start, pos) == DosErr::None &&
         DosWrite(Handle, Block, BlockSize, written) == DosErr::None && written == BlockSize;
}

// With the run's directories, the inbounds in the move's slot, which a move
// of a journal written before takes.
bool WriteHeader() {
  uint8_t record[BlockSize];
  CopyBytes(record, Block, BlockSize);
  CopyDirectories(HeaderSlot, Directories, true);
  HeaderWritten = WriteBlock(HeaderSlot, Kind::Header);
  CopyDirectories(MoveSlot, Directories, true);
  HeaderWritten = HeaderWritten && WriteBlock(MoveSlot, Kind::Directories);
  CopyBytes(Block, record, BlockSize);
  return HeaderWritten;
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

}  // namespace

JournalStart Lock() {
  FileHandle h = -1;
  for (uint8_t attempt = 0; attempt < 3; ++attempt) {
    uint16_t code = DosOpen(JournalName, OpenMode::ReadWrite, h);
    if (code == DosErr::FileNotFound) {
      code = DosCreateNew(JournalName, h);
      if (code == DosErr::FileAlreadyExists) continue;
    }
    if (code != DosErr::None) return JournalStart::Unusable;
    code = DosLockFile(h);
    if (code == DosErr::None) {
      Handle = h;
      KeptCount = 0;
      return JournalStart::Ready;
    }
    DosClose(h);
    if (code == DosErr::LockViolation) return JournalStart::Busy;
    if (code != DosErr::FileNotFound) return JournalStart::Unusable;
  }
  return JournalStart::Unusable;
}

void StartRun() {
  RunId = RunIdFromClock();
  NextSlot = FirstSendSlot;
  HeaderWritten = false;
  Active = true;
}

Read ReadBlock(uint16_t slot, uint32_t run, bool anyRun) {
  if (slot < KeptFirst || slot - KeptFirst >= KeptCount) {
    KeptCount = 0;
    int32_t pos;
    uint16_t got = 0;
    if (DosSeek(Handle, SlotOffset(slot), SeekFrom::Start, pos) != DosErr::None ||
        DosRead(Handle, Kept, sizeof Kept, got) != DosErr::None)
      return Read::Failed;
    KeptFirst = slot;
    KeptCount = got / BlockSize;
    if (KeptCount == 0) return Read::Invalid;
  }
  CopyBytes(Block, Kept[slot - KeptFirst], BlockSize);
  if (!IsSealed(slot)) return Read::Invalid;
  if (!anyRun && BlockRun() != run) return Read::Invalid;
  return Read::Valid;
}

bool Length(int32_t& length) { return DosSeek(Handle, 0, SeekFrom::End, length) == DosErr::None; }

bool Truncate(uint16_t slots) {
  KeptCount = 0;
  int32_t pos;
  return DosSeek(Handle, SlotOffset(slots), SeekFrom::Start, pos) == DosErr::None &&
         DosTruncate(Handle) == DosErr::None;
}

bool Remove() {
  KeptCount = 0;
  return Handle >= 0 && DosDeleteOpenFile(Handle, JournalName) == DosErr::None;
}

bool MarkKept(uint8_t flag) {
  if (ReadBlock(HeaderSlot, 0, true) != Read::Valid) return false;
  const uint32_t run = BlockRun();
  Block[HeaderFlagsAt] |= flag;
  KeptCount = 0;
  Seal(HeaderSlot, Kind::Header, run);
  int32_t pos;
  uint16_t written = 0;
  return DosSeek(Handle, 0, SeekFrom::Start, pos) == DosErr::None &&
         DosWrite(Handle, Block, BlockSize, written) == DosErr::None && written == BlockSize;
}

}  // namespace Journal

using namespace Journal;

bool RecordCopy(CopyKind kind, StrRef source, StrRef temp, StrRef target, int32_t size,
                uint16_t& slot) {
  if (!Active) {
    LastCopy.A = source;
    LastCopy.B = temp;
    LastCopy.C = target;
    return true;
  }
  bool fresh = false;
  if (slot == 0) {
    if (NextSlot >= SlotLimit) return false;
    slot = NextSlot;
    fresh = true;
  }
  Record& r = Current;
  r.Flags = kind == CopyKind::Move && Receipts ? KeepsReceipt : 0;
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

bool RecordedCopy(uint16_t slot, PathText& temp, PathText& target, PathText* source) {
  // Without a journal, the last copy's record is what was last recorded.
  if (!Active) {
    temp = LastCopy.B;
    target = LastCopy.C;
    if (source != nullptr) *source = LastCopy.A;
    return slot == 0 && !temp.Empty();
  }
  if (ReadBlock(slot, RunId) != Read::Valid) return false;
  const uint8_t kind = BlockKind();
  if (kind != Kind::HandOverCopy && kind != Kind::MoveCopy) return false;
  Decode(Current);
  temp = Current.B;
  target = Current.C;
  if (source != nullptr) *source = Current.A;
  return true;
}

uint16_t JournalNextSlot() { return NextSlot; }
bool JournalActive() { return Active; }

void ReuseSlotsFrom(uint16_t from) {
  if (Active) NextSlot = from;
}

bool ReleaseSlots(uint16_t from) {
  if (!Active) return true;
  NextSlot = from;
  return Truncate(from);
}

void RecordReceipts(bool on) { Receipts = on; }
