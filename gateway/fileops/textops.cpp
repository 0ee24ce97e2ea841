// Flow-file lines and request-file merges: text files appended to.
#include "gateway/fileops/fileops.h"

#include "gateway/fileops/trace.h"
#include "gateway/helpers.h"
#include "platform/runtime.h"
#include "platform/textfile.h"

namespace {
// A failure these routines leave to the run-time checks ends the run.
void EndRunOnFailure(uint16_t code) {
  if (code != DosErr::None) RunError(code);
}
}  // namespace

bool AppendLine(StrRef fileName, StrRef line) {
  PathText name(fileName);
  Str255 text(line);
  CopyError = CopyErr::None;
  bool result = true;
  TraceStep("F ", name);
  static TextFile file;
  if (FileExists(name)) {
    TraceStep("A ", name);
    EndRunOnFailure(TextAppend(file, name));
  } else {
    TraceStep("C ", name);
    EndRunOnFailure(TextCreate(file, name));
  }
  if (!text.Empty()) {
    TraceStep("W ", name);
    if (TextWriteLine(file, text) != DosErr::None) result = false;
  }
  TraceStep("D ", name);
  EndRunOnFailure(TextClose(file));
  return result;
}

bool AppendTextFile(StrRef source, StrRef target) {
  PathText src(source);
  PathText tgt(target);
  CopyError = CopyErr::None;
  static TextFile in;
  static TextFile out;
  TraceStep("O ", src);
  EndRunOnFailure(TextOpenRead(in, src));
  TraceStep("A ", tgt);
  EndRunOnFailure(TextAppend(out, tgt));
  Str255 line;
  while (!TextEof(in)) {
    TraceStep("R ", src);
    EndRunOnFailure(TextReadLine(in, line));
    TraceStep("W ", tgt);
    EndRunOnFailure(TextWriteLine(out, line));
  }
  TraceStep("D ", tgt);
  EndRunOnFailure(TextClose(out));
  TraceStep("D ", src);
  EndRunOnFailure(TextClose(in));
  return true;
}
