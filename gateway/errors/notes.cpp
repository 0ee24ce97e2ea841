// The lines beside the screen and the log, for a host where they reach
// someone: what a fatal error is about, and the warnings.
#include "gateway/errors/notes.h"

#include "gateway/errors/errors.h"
#include "platform/services.h"

namespace {

Str255 Pending;
Str255 SkipCause;

struct ReasonEntry {
  uint8_t Code;
  const char* Text;
};

// The codes the file services give, in the words of the host's own tools.
const ReasonEntry Reasons[] = {
    {2, "file not found"},       {3, "path not found"},   {4, "too many open files"},
    {5, "access denied"},        {6, "invalid handle"},   {15, "invalid drive"},
    {17, "not the same device"}, {18, "no more files"},   {33, "locked"},
    {80, "file exists"},         {83, "critical error"},  {100, "read error"},
    {101, "write error or disk full"},
};

void AppendDosError(uint16_t code) {
  for (const ReasonEntry& r : Reasons)
    if (r.Code == code) {
      Pending += r.Text;
      return;
    }
  Pending += "DOS error ";
  Pending += DecimalText(code);
}

StrRef CopyErrorText(uint8_t copyError) {
  switch (copyError) {
    case CopyErr::SourceNotOpened: return "source not opened";
    case CopyErr::NoSpace: return "not enough space";
    case CopyErr::TargetNotCreated: return "target not created";
    case CopyErr::SourceNotDeleted: return "source not deleted";
    default: return "failed";
  }
}

// The host's reason for the failure just told, where it gave one.
void AppendHostReason(Str255& text) {
  const StrRef reason = HostFailureReason();
  if (reason.Empty()) return;
  text += ": ";
  text += reason;
}

void Emit(Str255& line) {
  HostNote(line);
  Pending.Clear();
}

}  // namespace

void About(const char* text) { Pending = text; }

void AboutFailed(const char* text) {
  Pending = text;
  AppendHostReason(Pending);
}

void AboutName(StrRef name, const char* rest) {
  Pending = name;
  Pending += rest;
}

void AboutFile(StrRef name, uint16_t dosError) {
  AboutName(name, ": ");
  AppendDosError(dosError);
  // DOS's words say it already.
  if (dosError != DosErr::FileNotFound && dosError != DosErr::PathNotFound) AppendHostReason(Pending);
}

void AboutPath(StrRef dir, StrRef name, const char* reason) {
  Pending = dir;
  if (!Pending.Empty() && Pending.Last() != '\\' && !name.Empty()) Pending += "\\";
  Pending += name;
  Pending += ": ";
  Pending += reason;
}

void AboutLine(StrRef file, uint16_t number, StrRef line, const char* reason) {
  AboutName(file, ", line ");
  Pending += DecimalText(number);
  Pending += ": ";
  if (!line.Empty()) {
    Pending += line.Left(80);
    if (line.Len > 80) Pending += "...";
    Pending += ": ";
  }
  Pending += reason;
}

void AboutMove(StrRef source, StrRef target, uint8_t copyError) {
  AboutName(source, " -> ");
  Pending += target;
  Pending += ": ";
  Pending += CopyErrorText(copyError);
  AppendHostReason(Pending);
}

void AboutSkippedEntry(StrRef entry, StrRef reason, const char* rule) {
  Pending = "Send=";
  Pending += entry;
  Pending += ": ";
  Pending += reason;
  if (rule != nullptr) {
    Pending += ": ";
    Pending += rule;
    Pending += " (nothing is sent until it is mended)";
  } else {
    if (!SkipCause.Empty()) {
      Pending += ": ";
      Pending += SkipCause;
    }
    Pending += " (hand-over taken back, nothing sent)";
  }
}

void AboutSkipCause(StrRef path, const char* what, bool hostReason) {
  SkipCause = path;
  SkipCause += ": ";
  SkipCause += what != nullptr ? StrRef(what) : CopyErrorText(CopyError);
  // A copy refused for want of room asked the host nothing.
  if (hostReason && !(what == nullptr && CopyError == CopyErr::NoSpace)) AppendHostReason(SkipCause);
}

void ForgetCause() {
  SkipCause.Clear();
  HostForgetFailure();
}

void NoteWarning() {
  Str255 line("koppel: warning: ");
  line += Pending;
  Emit(line);
}

void NoteFatalError(uint8_t errorNumber, StrRef message) {
  Str255 line("koppel: error ");
  line += DecimalText(errorNumber);
  line += ": ";
  line += message;
  if (!Pending.Empty()) {
    line += " (";
    line += Pending;
    line += ")";
  }
  Emit(line);
}

void NoteRunTimeError(uint16_t code, uint16_t segment, uint16_t offset) {
  Pending.Clear();
  AppendDosError(code);
  Str255 line("koppel: run-time error ");
  line += DecimalText(code);
  line += " at ";
  line += HexDigits(segment, 4);
  line += ":";
  line += HexDigits(offset, 4);
  line += ": ";
  line += Pending;
  Emit(line);
}
