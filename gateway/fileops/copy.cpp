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

void CloseTracked(FileHandle handle) {
  DosClose(handle);
  UntrackHandle(handle);
}

}  // namespace

bool CopyFile(StrRef source, StrRef target, CopyKind kind, NameForm form, PathText* placedName,
              bool asWritten) {
  PathText src;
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
  FileHandle in;
  if (DosOpen(src, OpenMode::ReadWrite, in) != DosErr::None) {
    CopyError = CopyErr::SourceNotOpened;
    return false;
  }

  FileStamp stamp;
  FillBytes(&stamp, 0, sizeof stamp);
  SetDosError(static_cast<int16_t>(DosGetFileStamp(in, stamp)));
  int32_t size = 0;
  int32_t position = 0;
  uint16_t code = DosSeek(in, 0, SeekFrom::End, size);
  if (code == DosErr::None) code = DosSeek(in, 0, SeekFrom::Start, position);
  if (code != DosErr::None) RunError(code);

  Str255 expanded;
  if (DosFullPath(tgt, expanded) != DosErr::None) expanded = tgt;
  if (asWritten && UpperText(NamePart(expanded)) == UpperText(NamePart(tgt))) {
    Str255 spelled = DirectoryPart(expanded);
    spelled.Append(NamePart(tgt));
    expanded = spelled;
  }
  PathText full;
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
  // fails at once.
  if (form == NameForm::Fixed && FileExists(full)) {
    CopyError = CopyErr::TargetNotCreated;
    DosClose(in);
    return false;
  }
  const StrRef dir = DirectoryPart(full);
  PathText temp;
  FileHandle out;
  uint16_t slot = 0;
  if (!CreateTemporary(kind, src, dir, full, size, slot, temp, out)) {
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
  uint16_t got;
  uint16_t written;
  do {
    TraceStep("R ", src);
    got = 0;
    if (DosRead(in, CopyBuffer, CopyBlockSize, got) != DosErr::None) {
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

  PathText placed;
  if (!PlaceTemporary(kind, src, temp, full, form, size, slot, placed)) {
    CopyError = CopyErr::TargetNotCreated;
    CloseTracked(in);
    DosDelete(temp);
    return false;
  }
  if (placedName != nullptr) *placedName = placed;
  TraceStep("D ", src);
  bool closed = DosClose(in) == DosErr::None;
  UntrackHandle(in);
  return closed;
}
