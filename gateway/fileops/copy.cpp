// The file copy, through a temporary, with its progress on the screen.
#include "gateway/fileops/fileops.h"

#include "gateway/screen/screen.h"
#include "gateway/fileops/trace.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

constexpr uint16_t CopyBlockSize = 2048;
uint8_t CopyBuffer[CopyBlockSize];

// Tries for a temporary name and for a free final name, each bounded.
constexpr uint8_t TemporaryTries = 8;
constexpr uint8_t PlaceTries = 8;

// Creates the copy's temporary in dir, its name written down in the journal
// before the file exists, so that a crash leaves nothing the next run does
// not know of. Only this run makes names of that form, and the next run
// removes what a dead one left, so the first name is nearly always free.
bool CreateTemporary(CopyKind kind, StrRef source, StrRef dir, StrRef target, int32_t size,
                     uint16_t& slot, PathText& temp, FileHandle& out) {
  for (uint8_t attempt = 0; attempt < TemporaryTries; ++attempt) {
    temp = dir;
    temp.Append(NextTemporaryName());
    if (temp.Length() != dir.Len + 12) return false;  // a cut name is never used
    if (!RecordCopy(kind, source, temp, target, size, slot)) return false;
    uint16_t code = DosCreateNew(temp, out);
    if (code == DosErr::None) {
      // Nothing reads a temporary before it is whole, stamped and closed.
      DosGatherWrites(out);
      return true;
    }
    if (code != DosErr::FileAlreadyExists) return false;
  }
  return false;
}

// Renames the whole temporary to the target, or to the next free name of
// form when the target's name was taken meanwhile; never over a file.
bool PlaceTemporary(CopyKind kind, StrRef source, StrRef temp, StrRef target, NameForm form,
                    int32_t size, uint16_t& slot, PathText& placed) {
  const StrRef dir = DirectoryPart(target);
  const StrRef name = NamePart(target);
  placed = target;
  for (uint8_t attempt = 0; attempt < PlaceTries; ++attempt) {
    TraceStep("N ", placed);
    if (DosRename(temp, placed) == DosErr::None) return true;
    // DOS refuses a taken name with 5, as it refuses much else.
    if (form == NameForm::Fixed || !FileExists(placed)) return false;
    Text<12> next;
    if (!FreeName(dir, name, form, next) || !JoinPath(dir, next, placed)) return false;
    if (!RecordCopy(kind, source, temp, placed, size, slot)) return false;
  }
  return false;
}

// The targets of staged copies, by a hash of their path as the caller gave
// it: a name a staged copy will take counts as taken. A hash that matches
// by chance only makes a name look taken, which costs the next free one.
constexpr uint16_t MaxStaged = 512;
uint32_t StagedHash[MaxStaged];
uint16_t StagedCount = 0;

uint32_t PathHash(StrRef path) {
  uint32_t h = 2166136261u;
  for (uint16_t i = 0; i < path.Len; ++i) h = (h ^ static_cast<uint8_t>(UpperAz(path[i]))) * 16777619u;
  return h;
}

// A source opened ahead, its first block in CopyBuffer: the next copy of
// that path goes on from there.
PathText AheadPath;
FileHandle AheadHandle = -1;
uint16_t AheadGot = 0;

// The handle opened ahead for path, or the one for another path closed.
bool TakeAhead(StrRef path, FileHandle& handle) {
  const FileHandle h = AheadHandle;
  AheadHandle = -1;
  if (h >= 0 && SameText(AheadPath, path)) {
    handle = h;
    return true;
  }
  if (h >= 0) DosClose(h);
  return false;
}

void CloseTracked(FileHandle handle) {
  DosClose(handle);
  UntrackHandle(handle);
}

}  // namespace

namespace {

// A copy made whole under its temporary, recorded with its target; the
// source stays open (tracked) until the caller has placed the copy.
struct Copied {
  PathText Source, Temp, Target;
  FileHandle In;
  int32_t Size;
  uint16_t Slot;
};

bool CopyIntoTemporary(StrRef source, StrRef target, CopyKind kind, NameForm form, bool asWritten,
                       Copied& c) {
  PathText& src = c.Source;
  PathText tgt;
  CopyError = CopyErr::None;
  // A path is never used cut to its text: DOS fails one too long.
  if (!StoreWhole(src, source)) {
    CopyError = CopyErr::SourceNotOpened;
    return false;
  }
  if (!StoreWhole(tgt, target)) {
    CopyError = CopyErr::TargetNotCreated;
    return false;
  }

  TraceStep("O ", src);
  FileHandle& in = c.In;
  bool ahead = TakeAhead(src, in);
  if (!ahead && DosOpen(src, OpenMode::ReadWrite, in) != DosErr::None) {
    CopyError = CopyErr::SourceNotOpened;
    return false;
  }

  FileStamp stamp;
  FillBytes(&stamp, 0, sizeof stamp);
  SetDosError(static_cast<int16_t>(DosGetFileStamp(in, stamp)));
  int32_t& size = c.Size;
  size = 0;
  int32_t position = 0;
  uint16_t code = DosSeek(in, 0, SeekFrom::End, size);
  if (code == DosErr::None) code = DosSeek(in, ahead ? AheadGot : 0, SeekFrom::Start, position);
  if (code != DosErr::None) RunError(code);

  Str255 expanded;
  if (DosFullPath(tgt, expanded) != DosErr::None) expanded = tgt;
  if (asWritten && UpperText(NamePart(expanded)) == UpperText(NamePart(tgt))) {
    Str255 spelled = DirectoryPart(expanded);
    spelled.Append(NamePart(tgt));
    expanded = spelled;
  }
  PathText& full = c.Target;
  if (!StoreWhole(full, expanded)) {
    CopyError = CopyErr::TargetNotCreated;
    DosClose(in);
    return false;
  }

  // Strictly more room than the file needs.
  int32_t freeSpace = DosFreeSpace(full);
  if (freeSpace <= size) {
    CopyError = CopyErr::NoSpace;
    DosClose(in);
    return false;
  }

  TraceStep("C ", full);
  // A copy never replaces: a name that must stay as it is and is taken
  // fails at once. A move's caller has just found its target free (FreeName
  // or a look of its own); one taken since fails at the rename.
  if (form == NameForm::Fixed && kind != CopyKind::Move && FileExists(full)) {
    CopyError = CopyErr::TargetNotCreated;
    DosClose(in);
    return false;
  }
  const StrRef dir = DirectoryPart(full);
  PathText& temp = c.Temp;
  FileHandle out;
  c.Slot = 0;
  if (!CreateTemporary(kind, src, dir, full, size, c.Slot, temp, out)) {
    CopyError = CopyErr::TargetNotCreated;
    DosClose(in);
    return false;
  }
  TrackHandle(in);
  TrackHandle(out);

  CopyProgress progress;
  BeginCopyProgress(progress, src);

  int32_t done = 0;
  bool failed = false;
  uint16_t got = AheadGot;
  uint16_t written;
  do {
    TraceStep("R ", src);
    if (ahead) {
      ahead = false;
    } else if (got = 0, DosRead(in, CopyBuffer, CopyBlockSize, got) != DosErr::None) {
      failed = true;
      got = 0;
    }
    TraceStep("W ", full);
    written = 0;
    if (got > 0 && DosWrite(out, CopyBuffer, got, written) != DosErr::None) failed = true;
    if (written != got) failed = true;
    done += written;

    ShowCopyProgress(progress, done, size);
  } while (got > 0 && written == got && !failed);

  EndCopyProgress(progress);

  // The stamp last: DOS writes size and time when the handle is closed.
  // Gathered writes reach the disk here at the latest: a stamp that fails
  // fails the copy as a failed write does.
  TraceStep("T ", full);
  const uint16_t stamped = DosSetFileStamp(out, stamp);
  SetDosError(static_cast<int16_t>(stamped));
  if (stamped != DosErr::None) failed = true;

  if (failed) {
    CloseTracked(out);
    CloseTracked(in);
    TraceStep("E ", full);
    DosDelete(temp);
    return false;
  }

  TraceStep("D ", full);
  if (DosClose(out) != DosErr::None) {
    UntrackHandle(out);
    CloseTracked(in);
    DosDelete(temp);
    return false;
  }
  UntrackHandle(out);
  return true;
}

bool CloseSource(const Copied& c) {
  TraceStep("D ", c.Source);
  bool closed = DosClose(c.In) == DosErr::None;
  UntrackHandle(c.In);
  return closed;
}

}  // namespace

bool OpenAhead(StrRef source, const uint8_t*& bytes, uint16_t& got, uint16_t& code) {
  FileHandle h;
  TakeAhead(StrRef(), h);
  bytes = CopyBuffer;
  got = 0;
  code = DosErr::None;
  if (!StoreWhole(AheadPath, source) || DosOpen(AheadPath, OpenMode::ReadWrite, h) != DosErr::None)
    return false;
  code = DosRead(h, CopyBuffer, CopyBlockSize, got);
  AheadGot = got;
  if (code == DosErr::None) AheadHandle = h;
  else DosClose(h);
  return true;
}

bool CopyFile(StrRef source, StrRef target, CopyKind kind, NameForm form, PathText* placedName,
              bool asWritten) {
  Copied c;
  if (!CopyIntoTemporary(source, target, kind, form, asWritten, c)) return false;
  PathText placed;
  // A copy for the hand-over is recorded on the disk before it takes its
  // name; a move's copy is settled by its source's bytes.
  if ((kind == CopyKind::HandOver && DosBarrier() != DosErr::None) ||
      !PlaceTemporary(kind, c.Source, c.Temp, c.Target, form, c.Size, c.Slot, placed)) {
    CopyError = CopyErr::TargetNotCreated;
    CloseTracked(c.In);
    DosDelete(c.Temp);
    return false;
  }
  if (placedName != nullptr) *placedName = placed;
  return CloseSource(c);
}

bool NameStaged(StrRef path) {
  const uint32_t h = PathHash(path);
  for (uint16_t i = 0; i < StagedCount; ++i)
    if (StagedHash[i] == h) return true;
  return false;
}

void ForgetStagedNames() { StagedCount = 0; }

bool StageCopy(StrRef source, StrRef target, NameForm form, bool asWritten, uint16_t& slot,
               PathText& planned, CopyKind kind, int32_t* size) {
  if (StagedCount >= MaxStaged) return false;
  Copied c;
  if (!CopyIntoTemporary(source, target, kind, form, asWritten, c)) return false;
  StagedHash[StagedCount++] = PathHash(target);
  slot = c.Slot;
  planned = c.Target;
  if (size != nullptr) *size = c.Size;
  return CloseSource(c);
}

bool PlaceStagedCopy(uint16_t slot) {
  PathText temp, target;
  CopyError = CopyErr::None;
  if (!RecordedCopy(slot, temp, target)) return false;
  TraceStep("N ", target);
  if (DosRename(temp, target) == DosErr::None) return true;
  CopyError = CopyErr::TargetNotCreated;
  return false;
}
