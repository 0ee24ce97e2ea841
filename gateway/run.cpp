// The run from CrossPoint's start of the gateway to its exit code: start,
// the three phases in the frame, and the finish.
#include "gateway/run.h"

#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/fido/address.h"
#include "gateway/fileops/fileops.h"
#include "gateway/screen/screen.h"
#include "gateway/helpers/helpers.h"
#include "gateway/helpers/texts.h"
#include "gateway/journal/journal.h"
#include "gateway/log/log.h"
#include "gateway/log/summary.h"
#include "gateway/transfer/transfer.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "platform/textfile.h"

namespace {

// Where the cursor stood in the log window when a phase title was written.
uint8_t RememberedColumn = 0;
uint8_t RememberedRow = 0;

constexpr uint8_t FrameInner = 62;

Text<64> FrameRule(const char* left, const char* right) {
  Text<64> line(left);
  for (uint8_t i = 0; i < FrameInner; ++i) line += "─"_cp437;
  line += right;
  return line;
}

void MakeSpoolDirectories() {
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) {
    const BoxEntry& box = BoxTable.Entry[i];
    uint16_t code = MakeDirectory(SpoolDirectory(i));
    if (code != DosErr::None) {
      AboutFile(SpoolDirectory(i), code);
      FatalError(30, 3);
    }
    if (SameAddress(box.Address, CalledAddress)) GatewaySettings.FlowFlavour = "FLO";
  }
}

bool SemaphoresTried = false;
ExitProc NextExitProc = nullptr;

// McMail rescans its outbound when it finds one of these. At the run's end
// a failure ends the run; at a failure's end (atExit) each is only passed
// by, since the run is ending already.
void CreateSemaphoreFiles(bool atExit = false) {
  SemaphoresTried = true;
  if (TestMode) {
    Str255 trace("SEMAPHORE=");
    trace += GatewaySettings.SemaphoreDir;
    TracePrompt(trace);
  }
  if (GatewaySettings.SemaphoreDir.Empty()) return;
  for (uint8_t n = 1; n <= MaxSemaphores; ++n) {
    const Text<12>& name = GatewaySettings.SemaphoreNames[n];
    if (TestMode) {
      Str255 trace(Texts->SemaphoreTrace);
      trace += static_cast<char>('0' + n);
      trace += "]=\"";
      trace += name;
      trace += "\"";
      TracePrompt(trace);
    }
    if (name.Empty()) continue;
    // Never under a directory cut when read: as DOS fails a path too long.
    // The name's own cut to 12 characters is how it is read.
    if (GatewaySettings.SemaphoreDirCut) {
      if (atExit) return;
      RunError(DosErr::PathNotFound);
    }
    Str255 path(GatewaySettings.SemaphoreDir);
    path += "\\";
    path += name;
    if (atExit) TryAppendLine(path, "");
    else AppendLine(path, "");
  }
}

// A failure after the sending phase (a fatal error, a run-time error, a
// break) keeps the hand-over: McMail must hear of it as after a normal
// end, before the commit. What the exit handler's box shows stays the
// failure's, and the test mode's traces are over.
void SemaphoresAtExit() {
  SetExitProcedure(NextExitProc);
  if (SemaphoresTried || HandOverState() != HandOver::Sent || EntrySkipped()) return;
  const uint8_t copyError = CopyError;
  const int16_t dosError = DosError();
  const bool testMode = TestMode;
  TestMode = false;
  CreateSemaphoreFiles(true);
  TestMode = testMode;
  CopyError = copyError;
  SetDosError(dosError);
}

// DOS's way to ask a program how it is called. Not inlined: the argument's
// text would stay on the stack for the whole run's start.
[[gnu::noinline]] bool SyntaxAsked() {
  Str255 argument;
  DosArg(1, argument);
  return argument == "/?";
}

}  // namespace

void StartRun() {
  ConsoleNewLine();
  ConsoleWrite("KOPPEL" "   V" KOPPEL_VERSION "     ");
  ConsoleWrite(Texts->Banner);
  ConsoleNewLine();
  ConsoleFlush();

  TestMode = TestModeRequested();

  if (DosArgCount() != 1 || SyntaxAsked()) ShowSyntax();
  // Before the journal: its exit procedure, which settles the exit code,
  // then runs first.
  StartSummary();

  SavedTextAttr = TextAttr();
  SaveCursorShape();
  SetCursorShape();

  ClearConfiguration();
  FrameColour = 15;

  // Before anything is read or touched: what a dead run left is settled, and
  // no second run works on the same directories.
  switch (OpenJournal()) {
    case JournalStart::Ready: break;
    case JournalStart::Busy:
      About("KOPPEL.JRN: held by a run that is still working");
      FatalError(34, 3);
    case JournalStart::Unusable:
      AboutFailed("KOPPEL.JRN: cannot be created or written");
      FatalError(32, 3);
    case JournalStart::NotRecovered:
      if (!JournalRefusal().Empty())
        AboutName(JournalRefusal(), "; kept for a person");
      else
        About("KOPPEL.JRN: the run cut short cannot be taken back; kept for the next try");
      FatalError(33, 3);
  }
  // Runs before the journal's end, which commits.
  SemaphoresTried = false;
  static bool semaphoresInstalled = false;
  if (!semaphoresInstalled) {
    semaphoresInstalled = true;
    NextExitProc = ExitProcedure();
    SetExitProcedure(SemaphoresAtExit);
  }

  ReadBoxFiles();
  ReadMainBox();
  ReadCommandFile();
  ReadGatewaySettings();

  OpenNetcallLog();
  MakeSpoolDirectories();
  // What a run cut short may have left unrecorded; the outbound's once the
  // node is held.
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) SweepTemporaries(SpoolDirectory(i));
  if (!GatewaySettings.InPathCut) SweepTemporaries(GatewaySettings.InPath);
  if (!GatewaySettings.MailPathCut) SweepTemporaries(GatewaySettings.MailPath);
  DrawFrame();
}

void ShowSyntax() {
  Text<79> program;
  DosProgramName(program);
  ConsoleNewLine();
  ConsoleWrite("Syntax: ");
  ConsoleWrite(program);
  ConsoleWrite(" <commandfile>");
  ConsoleNewLine();
  ConsoleNewLine();
  ConsoleFlush();
  Halt(0);
}

void DrawFrame() {
  SetTextAttr(FrameColour);
  WriteAt(Place::FrameLeft, Place::FrameTop, FrameRule("┌"_cp437, "┐"_cp437));
  for (uint8_t row = 6; row <= 20; ++row) {
    WriteAt(Place::FrameLeft, row, "│"_cp437);
    WriteAt(Place::FrameRight, row, "│"_cp437);
  }
  Text<FrameInner> blanks;
  blanks.PadTo(FrameInner);
  for (uint8_t row = 10; row <= 20; ++row) WriteAt(Place::FrameLeft + 1, row, blanks);
  const uint8_t separatorRows[] = {7, 9, 17};
  for (uint8_t row : separatorRows) WriteAt(Place::FrameLeft, row, FrameRule("├"_cp437, "┤"_cp437));
  WriteAt(Place::FrameLeft, Place::FrameBottom, FrameRule("└"_cp437, "┘"_cp437));

  SetTextAttr(TitleColour);
  Text<FrameInner> title;
  title.PadTo(18);
  title += "KOPPEL";
  title.PadTo(18 + 6 + 23);
  title += "Version " KOPPEL_VERSION;
  WriteAt(Place::FrameLeft + 1, 6, title);

  Str255 netcall(Texts->NetcallHead);
  netcall += NetcallText;
  netcall += "\"";
  for (uint8_t i = 0; i < 59; ++i) netcall += ' ';
  netcall.Cut(FrameInner);
  WriteAt(Place::FrameLeft + 1, 8, netcall);

  SetTextAttr(LogWindowColour);
}

void LeaveLogWindow() {
  RememberedColumn = WhereX();
  RememberedRow = WhereY();
  Window(1, 1, 80, 25);
  SetTextAttr(TitleColour);
}

void EnterLogWindow() {
  SetTextAttr(LogWindowColour);
  Window(Place::LogLeft, Place::LogTop, Place::LogRight, Place::LogBottom);
  GotoXY(RememberedColumn, RememberedRow);
}

void RunPhases() {
  LeaveLogWindow();
  WriteAt(Place::TitleColumn, Place::TitleRow, Texts->Sending);
  EnterLogWindow();
  SendOutgoing();

  LeaveLogWindow();
  WriteAt(Place::TitleColumn, Place::TitleRow, Texts->Sorting);
  EnterLogWindow();
  SortInbound();

  LeaveLogWindow();
  WriteAt(Place::TitleColumn, Place::TitleRow, Texts->Receiving);
  EnterLogWindow();
  ReceiveIncoming();
}

void FinishRun() {
  if ((EntrySkipped() && !WriteLogLine(TakenBackLine())) || !WriteLogLine(CompletionLine()) ||
      !WriteLogLine(ExitLine())) {
    AboutLogFailure();
    FatalError(81, 255);
  }
  uint16_t code = TextClose(NetcallLog);
  if (code != 0) {
    AboutFile(NetcallLog.Name, code);
    FatalError(82, 255);
  }

  CreateSemaphoreFiles();

  SetTextAttr(SavedTextAttr);
  RestoreCursorShape();
  SetWindowRect(WindowRect{1, 1, 0, 0});
  ClearWindow();
  // The cleared screen and the cursor at the top-left corner are what the
  // user sees, not just what the screen holds.
  ConsoleFlush();
}
