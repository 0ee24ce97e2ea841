// The settling of the journal's records, alike for the run's own end and
// for the next run after a crash: the move in progress completed or cleaned
// up, the changes of the outbound undone, last first, each only where the
// file is still as the record left it.
#include "gateway/journal/internal.h"

namespace Journal {

bool DeadRun = false;

namespace {
bool NodeHeld = false;
}  // namespace

bool SizeOf(StrRef path, int32_t& size) {
  FindData found;
  if (DosFindFirst(path, Attr::FilesOnly, found) != DosErr::None) return false;
  size = found.Size;
  return true;
}

namespace {

uint8_t Scratch[2][512];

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

// A move cut short: its temporary goes; when the target is whole beside its
// source, the move is completed (or, where the source cannot be removed, the
// target goes, so that the file stays in one place).
bool SettleMove(const Record& r) {
  if (!DeleteIfThere(r.B)) return false;
  int32_t sourceSize, targetSize;
  if (!SizeOf(r.A, sourceSize) || !SizeOf(r.C, targetSize)) return true;
  if (sourceSize != r.Size || targetSize != r.Size || !SameContent(r.A, r.C)) return true;
  if ((r.Flags & KeepsReceipt) != 0) {
    // A receipt delivered again stays where it is; a spool's file becomes
    // one, under the name it got in MailPath.
    if (IsReceipt(r.A) || DosRename(r.A, InFolder(ReceiptsFolder, NamePart(r.C))) == DosErr::None)
      return true;
  }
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
  // Torn by a power cut, within the append's reach, while the node is held.
  const bool torn = NodeHeld && length <= r.After;
  if (newBytes < known) {
    if (length > oldLength) return torn;
    return torn || SameAt(h, r.CutAt + newBytes, r.Tail + kept + newBytes, length - (r.CutAt + newBytes));
  }
  if (span > r.ContentLen && length == r.After) return torn || CrcMatches(h, r.CutAt, length, r.Crc);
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

}  // namespace

// The flag's temporary goes; the flag only while it holds what the run
// wrote into it: another mailer's flag in its place stays.
namespace {
// The flag holds what the run wrote into it.
bool FlagIsOurs(const Record& r) {
  int32_t size;
  if (!SizeOf(r.A, size) || size != r.ContentLen) return false;
  FileHandle h;
  if (DosOpen(r.A, OpenMode::Read, h) != DosErr::None) return false;
  const bool ours = ReadAt(h, 0, Scratch[0], r.ContentLen) && SameBytes(Scratch[0], r.Content, r.ContentLen);
  DosClose(h);
  return ours;
}
}  // namespace

bool UndoBusyFlag(const Record& r) {
  if (!DeleteIfThere(r.B)) return false;
  return !FlagIsOurs(r) || DosDelete(r.A) == DosErr::None;
}

// Settles the move in progress and, with undo, takes back every recorded
// change of the outbound, last first. The journal itself stays as it is.
Settled Settle(bool undo) {
  Settled done{false, false};
  Read header = ReadBlock(HeaderSlot, 0, true);
  if (header == Read::Failed) return done;
  if (header == Read::Invalid || BlockKind() != Kind::Header) return Settled{true, true};
  const uint32_t run = BlockRun();
  // A hand-over already kept leaves only its moves to settle.
  const uint8_t flags = Block[HeaderFlagsAt];
  if ((flags & HandOverKept) != 0) undo = false;
  // Only a run that never gave its code owes CrossPoint its MailPath.
  if (undo && (flags & EndGiven) == 0) DeadRun = true;

  // While the run's flag still holds the node, no mailer has touched its
  // files since: an append's bytes that match nothing were torn by a cut.
  NodeHeld = false;
  if (undo && ReadBlock(BusySlot, run) == Read::Valid && BlockKind() == Kind::BusyFlag) {
    Decode(Current);
    NodeHeld = FlagIsOurs(Current);
  }
  int32_t length = 0;
  if (!Length(length)) return done;
  int32_t blocks = (length + BlockSize - 1) / BlockSize;
  uint16_t last = blocks > SlotLimit ? SlotLimit : static_cast<uint16_t>(blocks);
  done.Move = done.Changes = true;
  // Last first. The moves (in the slot of journals written before, or among
  // the records) are completed or cleaned up whatever is asked; the rest is
  // undone when asked.
  for (uint16_t slot = last; slot-- > MoveSlot;) {
    Read r = ReadBlock(slot, run);
    if (r == Read::Failed) {
      done.Move = done.Changes = false;
      return done;
    }
    if (r == Read::Invalid) continue;
    if (BlockKind() == Kind::MoveCopy) {
      Decode(Current);
      if (!SettleMove(Current)) done.Move = false;
      continue;
    }
    if (!undo || slot < BusySlot) continue;
    Decode(Current);
    if (!UndoRecord(Current)) done.Changes = false;
  }
  NodeHeld = false;
  return done;
}

// Everything undone and on the disk, then the journal gone; where a move
// must wait for the next run, the hand-over's end is marked in the journal
// instead; where a change could not be undone, everything kept for the next
// run.
void TakeBack() {
  if (Handle < 0) return;
  Settled done = Settle(true);
  if (!done.Changes) return;
  if (DosBarrier() != DosErr::None) return;
  if (done.Move) Remove();
  else MarkKept();
}

namespace {
// Each file of folder, one at a time, the search begun again after each.
template <typename Act>
bool EachFileOf(const char* folder, Act act) {
  PathText pattern(folder);
  pattern.Append("\\*.*");
  for (uint16_t tries = 0; tries < 4096; ++tries) {
    FindData found;
    if (DosFindFirst(pattern, Attr::FilesOnly, found) != DosErr::None) return true;
    if (!act(InFolder(folder, found.NameRef()), found.NameRef())) return false;
  }
  return false;
}
}  // namespace

bool SettleReceipts() {
  // A dead run's receipts are owed: CrossPoint cleared MailPath.
  if (DeadRun) {
    DosMakeDir(OwedFolder);
    if (!EachFileOf(ReceiptsFolder, [](StrRef path, StrRef name) {
          return DosRename(path, InFolder(OwedFolder, name)) == DosErr::None;
        }))
      return false;
  }
  // The rest belongs to a run whose end reached CrossPoint.
  return EachFileOf(ReceiptsFolder, [](StrRef path, StrRef) { return DosDelete(path) == DosErr::None; });
}

}  // namespace Journal

bool DeadRunSettled() { return Journal::DeadRun; }

PathText InFolder(const char* folder, StrRef name) {
  PathText path(folder);
  path.Append('\\');
  path.Append(name);
  return path;
}

bool IsReceipt(StrRef path) {
  const StrRef dir = DirectoryPart(path);
  return dir.Len > 0 && SameText(dir.Left(dir.Len - 1), ReceiptsFolder);
}

bool UndoAppend(StrRef path, bool existed, const AppendPoint& at, StrRef content, int32_t length,
                uint32_t crc) {
  Journal::MakeAppendRecord(path, existed, at, content, length, crc, Journal::Current);
  return Journal::UndoAppendRecord(Journal::Current);
}
