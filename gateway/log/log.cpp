// The netcall log: the lines a FidoNet mailer would write for a call, which
// CrossPoint reads as the report of its netcall.
#include "gateway/log/log.h"

#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/helpers/helpers.h"
#include "gateway/helpers/version.h"
#include "gateway/log/summary.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/services.h"

TextFile NetcallLog = {};

namespace {

constexpr uint16_t EchoWidth = 61;

ExitProc NextExitProc = nullptr;
// What the last write of a log line that failed returned.
uint16_t LastWriteError = 0;
// Where a fatal error's errorlevel line begins and the log ends after it;
// -1: none written.
int32_t ErrorlevelAt = -1;
int32_t ErrorlevelEnd = -1;

// After a run-time error the log is still open: write out what it holds,
// so that CrossPoint finds the lines of the call up to the failure.
void CloseLogAtExit() {
  SetExitProcedure(NextExitProc);
  if (TextIsOpen(NetcallLog)) TextClose(NetcallLog);
}

// Mark, blank, time text and two blanks: the start of every event line.
Str255 LineStart(const char* mark, const DosTime* at = nullptr) {
  Str255 line(mark);
  line += TimeText(at);
  line += "  ";
  return line;
}

// Every line reaches the disk whole as soon as it is formed, or not at all:
// CrossPoint reads the log even after a run that was cut short.
void WriteOrFail(TextFile& log, StrRef line) {
  uint16_t code = TextWriteWholeLine(log, line);
  if (code != 0) {
    AboutFile(log.Name, code);
    FatalError(81, 255);
  }
}

// Flushed as any other output: a terminal may get a netcall's thousands of
// lines a few at a time.
void Echo(StrRef line) {
  ConsoleWrite(line.Left(EchoWidth));
  ConsoleNewLine();
  ConsoleFlush();
}

// A line is formed once, with one reading of the clock, for the screen and
// the file alike.
void EchoAndWrite(TextFile& log, StrRef line) {
  Echo(line);
  WriteOrFail(log, line);
}

Str255 SkippedLine(StrRef reason, StrRef name) {
  Str255 line = LineStart("$ ");
  line += reason;
  line += ", skipping ";
  line += name.Left(12);
  return line;
}

// A target directory gets the trailing "\"; a target file does not. The
// screen shows the arrow without the blank before it.
void LogMove(TextFile& log, StrRef source, StrRef target, bool toDirectory) {
  Str255 line = LineStart("+ ");
  line += "Moved ";
  line += source.Left(79);
  const uint16_t arrowAt = line.Length();
  line += " -> ";
  line += target.Left(79);
  if (toDirectory) line += "\\";
  Str255 shown = line.Ref().Left(arrowAt);
  shown += line.Ref().Sub(arrowAt + 1);
  Echo(shown);
  WriteOrFail(log, line);
  SummarySorted();
}

Str255 TransferLine(StrRef kind, StrRef name, int32_t bytes, int32_t seconds,
                    const DosTime* at) {
  uint32_t divisor = seconds <= 0 ? 1u : static_cast<uint32_t>(seconds);
  uint32_t cps = RoundedShare(bytes < 0 ? 0u : static_cast<uint32_t>(bytes), divisor, 1);
  Str255 line = LineStart("* ", at);
  line += kind;
  line += " ";
  line += name.Left(79);
  line += "; ";
  line += DecimalText(bytes);
  line += "b, ";
  line += DecimalText(seconds);
  line += "s, ";
  line += DecimalText(static_cast<int32_t>(cps));
  line += "cps";
  return line;
}

}  // namespace

void EndLogByFatalError(uint8_t exitCode) {
  if (!TextIsOpen(NetcallLog)) return;
  const Str255 line = ErrorlevelLine(exitCode);
  // A line written is on the disk whole: the handle stands at its end.
  int32_t end = -1;
  if (WriteLogLine(line) && !NetcallLog.IsStdOut &&
      DosSeek(NetcallLog.Handle, 0, SeekFrom::Current, end) == DosErr::None) {
    ErrorlevelEnd = end;
    ErrorlevelAt = end - line.Length() - 2;
  }
  TextClose(NetcallLog);
}

void EndLogByTakeBack(uint8_t exitCode) {
  if (!TextIsOpen(NetcallLog)) {
    AppendPoint at;
    if (LogFileName.Empty()) {
      if (TextAppend(NetcallLog, LogFileName) != 0) return;
    } else {
      if (TextAppendOpen(NetcallLog, LogFileName, at) != 0) return;
      if (ErrorlevelAt >= 0 && at.Length == ErrorlevelEnd) at.CutAt = ErrorlevelAt;
      if (TextAppendStart(NetcallLog, at) != 0) return;
    }
  }
  if (WriteLogLine(TakenBackLine())) WriteLogLine(ErrorlevelLine(exitCode));
  TextClose(NetcallLog);
}

Text<8> TimeText(const DosTime* at) {
  DosTime now;
  if (at != nullptr) now = *at;
  else DosGetTime(now);
  Text<8> t(TwoDigits(now.Hour));
  t += ":";
  t += TwoDigits(now.Minute);
  t += ":";
  t += TwoDigits(now.Second);
  return t;
}

Text<10> DateText() {
  DosDate today;
  DosGetDate(today);
  Text<10> t(TwoDigits(today.Day));
  t += ".";
  t += TwoDigits(today.Month);
  t += ".";
  t += TwoDigits(today.Year);
  return t;
}

bool WriteLogLine(StrRef line) {
  uint16_t code = TextWriteWholeLine(NetcallLog, line);
  if (code != 0) LastWriteError = code;
  return code == 0;
}

void AboutLogFailure() { AboutFile(NetcallLog.Name, LastWriteError); }

void OpenNetcallLog() {
  uint16_t code = TextCreate(NetcallLog, LogFileName);
  if (code != 0) {
    AboutFile(LogFileName, code);
    FatalError(80, 255);
  }
  ErrorlevelAt = ErrorlevelEnd = -1;
  SetFatalLogStep(EndLogByFatalError);
  SetTakeBackLogStep(EndLogByTakeBack);
  static bool closerInstalled = false;
  if (!closerInstalled) {
    closerInstalled = true;
    NextExitProc = ExitProcedure();
    SetExitProcedure(CloseLogAtExit);
  }

  Str255 line("---------- ");
  line += DateText();
  line += ", KOPPEL 1.0";
  WriteOrFail(NetcallLog, line);

  line = LineStart("+ ");
  line += "Calling ";
  line += NetcallText;
  line += ", ";
  line += NetcallPhone;
  WriteOrFail(NetcallLog, line);

  line = LineStart("= ");
  line += "CONNECT";
  WriteOrFail(NetcallLog, line);

  line = LineStart("  ");
  line += "sType: EMSI";
  WriteOrFail(NetcallLog, line);

  line = LineStart("~ ");
  line += "AKA: ";
  line += DecimalText(CalledAddress.Zone);
  line += ":";
  line += DecimalText(CalledAddress.Net);
  line += "/";
  line += DecimalText(CalledAddress.Node);
  WriteOrFail(NetcallLog, line);

  line = LineStart("  ");
  line += "Password ok";
  WriteOrFail(NetcallLog, line);

  line = LineStart("~ ");
  line += "Using: KOPPEL  Version " KOPPEL_VERSION;
  WriteOrFail(NetcallLog, line);

  line = LineStart("+ ");
  line += "starting mail transfer";
  WriteOrFail(NetcallLog, line);
}

void LogSkipped(TextFile& log, StrRef reason, StrRef name) {
  EchoAndWrite(log, SkippedLine(reason, name));
  SummarySkipped(reason, name);
}

void LogMoved(TextFile& log, StrRef source, StrRef target) { LogMove(log, source, target, true); }

void LogMovedAs(TextFile& log, StrRef source, StrRef targetFile) {
  LogMove(log, source, targetFile, false);
}

void LogTransfer(TextFile& log, StrRef kind, StrRef name, int32_t bytes, int32_t seconds,
                 const DosTime* at) {
  EchoAndWrite(log, TransferLine(kind, name, bytes, seconds, at));
}

void LogSent(TextFile& log, StrRef name, int32_t bytes, int32_t seconds) {
  LogTransfer(log, "Sent", name, bytes, seconds);
}

void LogReceived(TextFile& log, StrRef name, int32_t bytes, int32_t seconds, const DosTime* at) {
  LogTransfer(log, "Rcvd", name, bytes, seconds, at);
  SummaryReceived();
}

Str255 EmptyPacketLine(StrRef name, int32_t size) {
  Str255 line = LineStart("* ");
  line += "Sent ";
  line += name;
  line += "; ";
  line += DecimalText(size);
  line += "b, 0s, 0 cps";
  return line;
}

Str255 CompletionLine() {
  Str255 line = LineStart("+ ");
  line += "mail transfer completed";
  return line;
}

Str255 ExitLine() {
  Str255 line = LineStart("- ");
  line += "exiting";
  return line;
}

Str255 TakenBackLine() {
  Str255 line = LineStart("$ ");
  line += "hand-over taken back, nothing sent";
  return line;
}

Str255 ErrorlevelLine(uint8_t exitCode) {
  Str255 line("$ errorlevel ");
  line += DecimalText(exitCode);
  return line;
}
