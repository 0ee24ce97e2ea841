// The netcall command file that CrossPoint writes for every netcall.
#include "gateway/config/config.h"
#include "gateway/config/lines.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/helpers/helpers.h"
#include "gateway/helpers/texts.h"
#include "platform/services.h"

namespace {

// The file and line being read, for what a fatal error is about.
Str255 CommandPath;
uint16_t LineNumber = 0;
constinit StrRef LineInHand;

[[noreturn]] void BadLine(const char* reason) {
  AboutLine(CommandPath, LineNumber, LineInHand, reason);
  FatalError(95, 9);
}

// The text before the first blank of s (empty when s has none) and the
// rest after that blank.
StrRef BeforeBlank(StrRef s, StrRef& rest) {
  int blank = FindChar(s, ' ');
  if (blank < 0) {
    rest = s;
    return StrRef(s.Ptr, 0);
  }
  rest = s.Sub(static_cast<uint16_t>(blank + 1));
  return s.Left(static_cast<uint16_t>(blank));
}

uint8_t ColourNumber(StrRef text) {
  int32_t v;
  if (!ParseNumber(text, v)) BadLine("three colour numbers expected");
  return static_cast<uint8_t>(v & 0xFF);
}

// Three numbers separated by single blanks; each colour is stored as soon
// as it converts.
void ReadColours(StrRef value) {
  StrRef rest;
  StrRef first = BeforeBlank(value, rest);
  FrameColour = ColourNumber(first);
  StrRef third;
  StrRef second = BeforeBlank(rest, third);
  TitleColour = ColourNumber(second);
  LogWindowColour = ColourNumber(third);
}

void HandleLine(StrRef line) {
  if (StartsWithKey(line, "COLORS=")) {
    ReadColours(ValueAfterKey(line, "COLORS="));
  } else if (StartsWithKey(line, "INPATH=")) {
    GatewaySettings.InPathCut =
        !StoreWhole(GatewaySettings.InPath, ValueAfterKey(line, "INPATH="));
  } else if (StartsWithKey(line, "SENDEMPTY=")) {
    // Accepted; nothing depends on it.
  } else if (StartsWithKey(line, "MAILPATH=")) {
    GatewaySettings.MailPathCut =
        !StoreWhole(GatewaySettings.MailPath, ValueAfterKey(line, "MAILPATH="));
  } else if (StartsWithKey(line, "TEXT=")) {
    NetcallText = ValueAfterKey(line, "TEXT=");
  } else if (StartsWithKey(line, "PHONE=")) {
    NetcallPhone = ValueAfterKey(line, "PHONE=");
  } else if (StartsWithKey(line, "LOGNEW=")) {
    LogFileName = ValueAfterKey(line, "LOGNEW=");
  } else if (StartsWithKey(line, "CALLED=")) {
    if (!ParseAddress(ValueAfterKey(line, "CALLED="), CalledAddress))
      BadLine("not a Fido address");
  } else if (StartsWithKey(line, "EXTENDEDFILENAMES=")) {
    Str255 v = ValueAfterKey(line, "EXTENDEDFILENAMES=");
    ExtendedFileNames = !v.Empty() && v[0] == 'J';
  } else if (StartsWithKey(line, "SEND=")) {
    // CrossPoint deletes what it listed once the run ends well, so a file
    // the list cannot hold must stop the run rather than be left out.
    if (SendList.Count >= MaxSendEntries) BadLine("more than 200 Send= entries");
    const uint8_t n = ++SendList.Count;
    SendList.Cut[n] = !StoreWhole(SendList.Entry[n], ValueAfterKey(line, "SEND="));
  }
}

}  // namespace

void ReadCommandFile() {
  SendList.Count = 0;
  DosArg(1, CommandPath);
  TextFile f;
  uint16_t code = TextOpenRead(f, CommandPath);
  if (code != 0) {
    AboutFile(CommandPath, code);
    FatalError(95, 9);
  }
  Str255 line;
  LineNumber = 0;
  while (NextConfigLine(f, line)) {
    ++LineNumber;
    LineInHand = line;
    HandleLine(line);
  }
  LineInHand = StrRef();
  CloseConfigFile(f);
}

// A look of its own before anything else is read or drawn, so that every
// screen of the run has one language; the reading proper comes at its
// usual place. It ends nothing and reports nothing: a file that cannot be
// opened keeps German, a failed read keeps what was found before it.
bool CommandFileAsksEnglish() {
  Str255 path;
  DosArg(1, path);
  if (path == "/?") return false;
  TextFile f;
  if (TextOpenRead(f, path) != 0) return false;
  bool english = false;
  Str255 line;
  while (!TextEof(f) && TextReadLine(f, line) == 0)
    if (StartsWithKey(line, "LANGUAGE=")) {
      const Str255 value = ValueAfterKey(line, "LANGUAGE=");
      english = !value.Empty() && (value[0] == 'E' || value[0] == 'e');
    }
  TextClose(f);
  return english;
}
