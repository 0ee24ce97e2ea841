// The run's directories, which its journal lists, and the check of a dead
// run's records against them before any is used: a journal damaged or
// written by something else must not delete, cut or rename files the run
// never touched.
#include "gateway/journal/internal.h"

namespace Journal {

PathText Directories[DirectoryCount];

namespace {

// A move of a journal written before the directories' block holds its slot:
// its source lies in an inbound that nothing lists.
bool InboundsListed = false;

#ifndef KOPPEL_NO_HOST_NOTES
Str255 Refusal;

bool Refuse(uint16_t slot, StrRef path, const char* why) {
  Refusal = "KOPPEL.JRN: record ";
  Refusal += DecimalText(slot);
  Refusal += " ";
  if (!path.Empty()) {
    Refusal += "names ";
    Refusal += path;
    Refusal += " ";
  }
  Refusal += why;
  return false;
}
#else
inline bool Refuse(uint16_t, StrRef, const char*) { return false; }
#endif

// DOS compares names without regard to case.
bool SameDirectory(StrRef a, StrRef b) {
  if (a.Len != b.Len) return false;
  for (uint16_t i = 0; i < a.Len; ++i)
    if (UpperAz(a[i]) != UpperAz(b[i])) return false;
  return true;
}

StrRef WithoutSeparator(StrRef full) { return full.Last() == '\\' ? full.Left(full.Len - 1) : full; }

// The listed directories and, last, CrossPoint's, where the journal lies,
// in DOS's full form, "C:\XP\FILES" (none where that does not fit a path).
PathText Full[DirectoryCount + 1];

void MakeFull(PathText& dir, StrRef listed) {
  Str255 full;
  dir.Clear();
  if (!listed.Empty() && DosFullPath(listed, full) == DosErr::None &&
      WithoutSeparator(full).Len <= PathText::Capacity)
    dir = WithoutSeparator(full);
}

// CrossPoint's directory holds nothing of the run's but temporaries: its
// configuration is never a record's to change.
bool InRunsDirectories(StrRef path, bool temporary) {
  Str255 full;
  if (DosFullPath(path, full) != DosErr::None) return false;
  const StrRef dir = WithoutSeparator(DirectoryPart(full));
  const StrRef spool = NamePart(dir), own = Full[DirectoryCount];
  for (uint8_t i = 0; i < DirectoryCount + temporary; ++i)
    if (!Full[i].Empty() && SameDirectory(dir, Full[i])) return true;
  // A spool, or the receipts of mail delivered into MailPath.
  return ((spool.Len > 4 && SameDirectory(spool.Sub(spool.Len - 4), ".SPL")) ||
          SameDirectory(spool, ReceiptsFolder) || SameDirectory(spool, OwedFolder)) &&
         !own.Empty() && SameDirectory(WithoutSeparator(DirectoryPart(dir)), own);
}

// How the settling uses a path of a record.
namespace Use {
constexpr uint8_t None = 0, Placed = 1, Temporary = 2, Named = 3;  // Named: anywhere
}

// No DOS name starts with a dot: "." and ".." name directories.
bool CheckPath(uint16_t slot, StrRef path, uint8_t use) {
  const StrRef name = NamePart(path);
  if (name.Empty() || name[0] == '.') return Refuse(slot, path, "where no file's name is");
  for (uint16_t i = 0; i < path.Len; ++i)
    if (path[i] == '*' || path[i] == '?') return Refuse(slot, path, "with a wildcard");
  if (use != Use::Named && !InRunsDirectories(path, use == Use::Temporary))
    return Refuse(slot, path, "outside the run's directories");
  if (use == Use::Temporary && !IsTemporaryName(name))
    return Refuse(slot, path, "as a temporary, not by a temporary's name");
  return true;
}

// The uses of A, B and C, two bits each, by the record's kind.
constexpr uint8_t Uses[] = {
    Use::Temporary << 2 | Use::Placed << 4,                // HandOverCopy
    Use::Placed | Use::Temporary << 2 | Use::Placed << 4,  // MoveCopy
    Use::Placed,                                           // Append
    Use::Placed | Use::Placed << 2,                        // Rename
    Use::Placed | Use::Temporary << 2,                     // BusyFlag
};

}  // namespace

bool CheckRecord(const Record& r, uint16_t slot) {
  if (r.Kind < Kind::HandOverCopy || r.Kind > Kind::BusyFlag) return true;
  uint8_t uses = Uses[r.Kind - Kind::HandOverCopy];
  // A move of a journal written before the directories' block came from an
  // inbound that nothing lists.
  if (r.Kind == Kind::MoveCopy && slot == MoveSlot && !InboundsListed) uses |= Use::Named;
  // A rename's size is -1 where it could not be told. An append's old
  // length less its kept tail, its cut point and the old length come in
  // this order, its new end not before the cut: what the undo writes back
  // lies within the tail it kept.
  const bool append = r.Kind == Kind::Append;
  const int32_t oldLength = append && (r.Flags & FileExisted) == 0 ? 0 : r.Size;
  const int32_t tailStart = oldLength - r.TailLen;
  if (r.Size < (r.Kind == Kind::Rename ? -1 : 0) ||
      (append && (tailStart < 0 || tailStart > r.CutAt || r.CutAt > oldLength || r.After < r.CutAt)))
    return Refuse(slot, StrRef(), "has lengths that do not agree");
  const PathText* paths[] = {&r.A, &r.B, &r.C};
  for (uint8_t i = 0; i < 3; ++i, uses >>= 2)
    if ((uses & 3) != Use::None && !CheckPath(slot, *paths[i], uses & 3)) return false;
  return true;
}

bool CheckJournal() {
#ifndef KOPPEL_NO_HOST_NOTES
  Refusal.Clear();
#endif
  bool ok = true;
  if (ReadBlock(HeaderSlot, 0, true) == Read::Valid && BlockKind() == Kind::Header) {
    const uint32_t run = BlockRun();
    ok = FieldsFit() || Refuse(HeaderSlot, StrRef(), "has a length beyond its field");
    CopyDirectories(HeaderSlot, Directories, false);
    InboundsListed = ReadBlock(MoveSlot, run) == Read::Valid && BlockKind() == Kind::Directories;
    if (InboundsListed) {
      ok = ok && (FieldsFit() || Refuse(MoveSlot, StrRef(), "has a length beyond its field"));
      CopyDirectories(MoveSlot, Directories, false);
    }
    for (uint8_t i = 0; i < DirectoryCount; ++i) MakeFull(Full[i], Directories[i]);
    MakeFull(Full[DirectoryCount], ".");
    int32_t length = 0;
    int32_t blocks = Length(length) ? (length + BlockSize - 1) / BlockSize : 0;
    const uint16_t last = blocks > SlotLimit ? SlotLimit : static_cast<uint16_t>(blocks);
    // A block that cannot be read is the settling's to find.
    for (uint16_t slot = InboundsListed ? BusySlot : MoveSlot; ok && slot < last; ++slot) {
      // Of the move's slot only a move is used.
      if (ReadBlock(slot, run) != Read::Valid || (slot == MoveSlot && BlockKind() != Kind::MoveCopy))
        continue;
      if (!FieldsFit()) {
        ok = Refuse(slot, StrRef(), "has a length beyond its field");
        break;
      }
      Decode(Current);
      ok = CheckRecord(Current, slot);
    }
  }
  // This run lists its own.
  for (PathText& d : Directories) d.Clear();
  return ok;
}

}  // namespace Journal

void JournalDirectory(uint8_t which, StrRef dir, bool cut) {
  if (which < Journal::DirectoryCount) Journal::Directories[which] = cut ? StrRef() : dir;
}

#ifndef KOPPEL_NO_HOST_NOTES
StrRef JournalRefusal() { return Journal::Refusal; }
#endif
