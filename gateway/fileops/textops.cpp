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

bool AppendTextFile(StrRef source, StrRef target) {
  PathText src;
  PathText tgt;
  CopyError = CopyErr::None;
  if (!StoreWhole(src, source) || !StoreWhole(tgt, target)) return false;
  static TextFile in;
  static TextFile out;
  Str255 line;

  // What the merge adds is read first, so that the journal can say how to
  // undo it before the target changes.
  Added.Clear();
  if (TextOpenRead(in, src) != DosErr::None) return false;
  bool readable = true;
  while (readable && !TextEof(in)) {
    readable = TextReadLine(in, line) == DosErr::None;
    Added.Add(line.CStr(), line.Length());
    Added.Add("\r\n", 2);
  }
  if (TextClose(in) != DosErr::None || !readable) return false;

  TraceStep("O ", src);
  if (TextOpenRead(in, src) != DosErr::None) return false;
  TraceStep("A ", tgt);
  if (TextAppendOpen(out, tgt, Point) != DosErr::None) {
    TextClose(in);
    return false;
  }
  uint16_t slot = 0;
  if (!RecordAppend(tgt, true, Point, Added.Ref(), Added.Length, Added.Crc, slot)) {
    TextAppendCancel(out);
    TextClose(in);
    return false;
  }
  if (TextAppendStart(out, Point) != DosErr::None) {
    TextClose(in);
    UndoAppend(tgt, true, Point, Added.Ref(), Added.Length, Added.Crc);
    return false;
  }
  const FileHandle handle = out.Handle;
  TrackHandle(handle);
  bool ok = true;
  while (ok && !TextEof(in)) {
    TraceStep("R ", src);
    ok = TextReadLine(in, line) == DosErr::None;
    TraceStep("W ", tgt);
    ok = ok && TextWriteLine(out, line) == DosErr::None;
  }
  TraceStep("D ", tgt);
  if (TextClose(out) != DosErr::None) ok = false;
  UntrackHandle(handle);
  TraceStep("D ", src);
  if (TextClose(in) != DosErr::None) ok = false;
  if (!ok) UndoAppend(tgt, true, Point, Added.Ref(), Added.Length, Added.Crc);
  return ok;
}
