// Flow-file lines and request-file merges: text files appended to, each
// append there whole or not at all.
#include "gateway/fileops/fileops.h"

#include "gateway/fileops/trace.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "platform/runtime.h"
#include "platform/textfile.h"

namespace {

// The text an append adds: what the journal keeps of it, its length and
// check sum.
struct NewText {
  uint8_t Start[256];
  uint16_t Kept;
  int32_t Length;
  uint32_t Crc;
  void Clear() {
    Kept = 0;
    Length = 0;
    Crc = 0;
  }
  void Add(const void* bytes, uint16_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (uint16_t i = 0; i < n && Kept < sizeof Start; ++i) Start[Kept++] = p[i];
    Length += n;
    Crc = Crc32(Crc, bytes, n);
  }
  StrRef Ref() const { return StrRef(reinterpret_cast<const char*>(Start), Kept); }
};

NewText Added;
AppendPoint Point;

// A failure these routines leave to the run-time checks ends the run.
// Never folded into a caller, so that a run-time error's address names
// this place whichever routine appended.
__attribute__((noinline)) void EndRunOnFailure(uint16_t code) {
  if (code != DosErr::None) RunError(code);
}

// One line appended, recorded in the journal when record is set. A failure
// undoes what reached the file; then either the run ends (the failure's code
// given back as fail, for the caller to end with) or false is returned.
bool AppendOne(StrRef fileName, StrRef line, bool record, uint16_t& fail) {
  PathText name;
  Str255 text(line);
  CopyError = CopyErr::None;
  fail = DosErr::None;
  if (!StoreWhole(name, fileName)) {
    fail = DosErr::PathNotFound;  // as DOS fails a path too long
    return false;
  }
  TraceStep("F ", name);
  static TextFile file;
  const bool existed = FileExists(name);
  Added.Clear();
  if (!text.Empty()) {
    Added.Add(text.CStr(), text.Length());
    Added.Add("\r\n", 2);
  }
  uint16_t code = DosErr::None;
  Point.Length = Point.CutAt = 0;
  Point.TailLen = 0;
  if (existed) {
    TraceStep("A ", name);
    code = TextAppendOpen(file, name, Point);
    if (code != DosErr::None) {
      fail = code;
      return false;
    }
  }
  uint16_t slot = 0;
  if (record && !RecordAppend(name, existed, Point, Added.Ref(), Added.Length, Added.Crc, slot)) {
    if (existed) TextAppendCancel(file);
    return false;
  }
  if (existed) {
    code = TextAppendStart(file, Point);
  } else {
    TraceStep("C ", name);
    code = TextCreate(file, name);
  }
  if (code != DosErr::None) {
    UndoAppend(name, existed, Point, Added.Ref(), Added.Length, Added.Crc);
    fail = code;
    return false;
  }
  const FileHandle handle = file.Handle;
  TrackHandle(handle);
  bool written = true;
  if (!text.Empty()) {
    TraceStep("W ", name);
    if (TextWriteLine(file, text) != DosErr::None) written = false;
  }
  TraceStep("D ", name);
  code = TextClose(file);
  UntrackHandle(handle);
  if (!written || code != DosErr::None)
    UndoAppend(name, existed, Point, Added.Ref(), Added.Length, Added.Crc);
  fail = code;
  return written && code == DosErr::None;
}

}  // namespace

bool AppendLine(StrRef fileName, StrRef line) {
  uint16_t fail;
  bool result = AppendOne(fileName, line, false, fail);
  EndRunOnFailure(fail);
  return result;
}

bool TryAppendLine(StrRef fileName, StrRef line) {
  uint16_t fail;
  return AppendOne(fileName, line, false, fail);
}

bool AppendFlowLine(StrRef fileName, StrRef line) {
  uint16_t fail;
  return AppendOne(fileName, line, true, fail);
}

namespace {

// An append of a text file's lines in two steps: prepared (the lines read,
// the target opened where it exists, the append recorded), then, once the
// record is on the disk, made. One at a time.
struct PendingAppend {
  PathText Source, Target;
  bool Existed;
  bool Ready;
};
PendingAppend Pending = {};
TextFile PendingIn;
TextFile PendingOut;

bool PrepareAppend(StrRef source, StrRef target, bool mayCreate) {
  PendingAppend& p = Pending;
  p.Ready = false;
  CopyError = CopyErr::None;
  if (!StoreWhole(p.Source, source) || !StoreWhole(p.Target, target)) return false;
  Str255 line;
  // What the merge adds is read first, so that the journal can say how to
  // undo it before the target changes.
  Added.Clear();
  if (TextOpenRead(PendingIn, p.Source) != DosErr::None) return false;
  bool readable = true;
  while (readable && !TextEof(PendingIn)) {
    readable = TextReadLine(PendingIn, line) == DosErr::None;
    Added.Add(line.CStr(), line.Length());
    Added.Add("\r\n", 2);
  }
  if (TextClose(PendingIn) != DosErr::None || !readable) return false;

  TraceStep("O ", p.Source);
  if (TextOpenRead(PendingIn, p.Source) != DosErr::None) return false;
  p.Existed = !mayCreate || FileExists(p.Target);
  Point.Length = Point.CutAt = 0;
  Point.TailLen = 0;
  if (p.Existed) {
    TraceStep("A ", p.Target);
    if (TextAppendOpen(PendingOut, p.Target, Point) != DosErr::None) {
      TextClose(PendingIn);
      return false;
    }
  }
  uint16_t slot = 0;
  if (!RecordAppend(p.Target, p.Existed, Point, Added.Ref(), Added.Length, Added.Crc, slot)) {
    if (p.Existed) TextAppendCancel(PendingOut);
    TextClose(PendingIn);
    return false;
  }
  p.Ready = true;
  return true;
}

bool FinishAppend() {
  PendingAppend& p = Pending;
  if (!p.Ready) return false;
  p.Ready = false;
  Str255 line;
  uint16_t code;
  if (p.Existed) {
    code = TextAppendStart(PendingOut, Point);
  } else {
    TraceStep("C ", p.Target);
    code = TextCreate(PendingOut, p.Target);
  }
  if (code != DosErr::None) {
    TextClose(PendingIn);
    UndoAppend(p.Target, p.Existed, Point, Added.Ref(), Added.Length, Added.Crc);
    return false;
  }
  const FileHandle handle = PendingOut.Handle;
  TrackHandle(handle);
  bool ok = true;
  while (ok && !TextEof(PendingIn)) {
    TraceStep("R ", p.Source);
    ok = TextReadLine(PendingIn, line) == DosErr::None;
    TraceStep("W ", p.Target);
    ok = ok && TextWriteLine(PendingOut, line) == DosErr::None;
  }
  TraceStep("D ", p.Target);
  if (TextClose(PendingOut) != DosErr::None) ok = false;
  UntrackHandle(handle);
  TraceStep("D ", p.Source);
  if (TextClose(PendingIn) != DosErr::None) ok = false;
  if (!ok) UndoAppend(p.Target, p.Existed, Point, Added.Ref(), Added.Length, Added.Crc);
  return ok;
}

// The staging file of a hand-over's flow-file lines: a temporary beside the
// flow file, recorded as a copy that is its own target, so that a take-back
// removes it and nothing else.
TextFile Staged;
PathText StagedPath;
bool StagedOpen = false;

}  // namespace

bool AppendTextFile(StrRef source, StrRef target) {
  // The record on the disk before the target changes.
  return PrepareAppend(source, target, false) && DosBarrier() == DosErr::None && FinishAppend();
}

namespace {
bool OpenStage(StrRef flowFile) {
  StagedPath = DirectoryPart(flowFile);
  StagedPath.Append(NextTemporaryName());
  uint16_t slot = 0;
  if (StagedPath.Length() != DirectoryPart(flowFile).Len + 12 ||
      !RecordCopy(CopyKind::HandOver, "", StagedPath, StagedPath, 0, slot))
    return false;
  TraceStep("C ", StagedPath);
  if (TextCreate(Staged, StagedPath) != DosErr::None) return false;
  StagedOpen = true;
  return true;
}
}  // namespace

bool StageFlowLine(StrRef flowFile, StrRef line) {
  if (!StagedOpen && !OpenStage(flowFile)) return false;
  TraceStep("W ", StagedPath);
  return TextWriteLine(Staged, line) == DosErr::None;
}

bool PrepareStagedLines(StrRef flowFile) {
  // No line at all still leaves the flow file there.
  if (!StagedOpen && !OpenStage(flowFile)) return false;
  StagedOpen = false;
  TraceStep("D ", StagedPath);
  if (TextClose(Staged) != DosErr::None) return false;
  return PrepareAppend(StagedPath, flowFile, true);
}

bool AppendStagedLines() {
  bool ok = FinishAppend();
  TraceStep("E ", StagedPath);
  if (DosDelete(StagedPath) != DosErr::None) ok = false;
  return ok;
}

void DropStagedLines() {
  if (StagedOpen) TextClose(Staged);
  StagedOpen = false;
}
