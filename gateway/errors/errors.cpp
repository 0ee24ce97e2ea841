// Fatal errors with their messages and exit codes, the exit handler's box
// and the test-mode trace prompt.
#include "gateway/errors/errors.h"

#include "gateway/errors/notes.h"
#include "gateway/helpers/texts.h"
#include "gateway/helpers/version.h"
#include "gateway/screen/screen.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/services.h"

uint8_t ErrorNumber = 0;
uint8_t CopyError = CopyErr::None;
bool TestMode = false;

namespace {

ExitProc DisplacedExitProc = nullptr;
FatalLogStep LogStep = nullptr;
TakeBackLogStep TakeBackStep = nullptr;
ExitCodeFilter CodeFilter = nullptr;

constexpr uint8_t ErrorBoxInner = 71;
constexpr uint8_t ExitBoxInner = 65;

// A border of the exit handler's box: left, 65 rules, right.
void WriteBorder(const char* left, const char* right) {
  Text<80> line(left);
  for (uint8_t i = 0; i < ExitBoxInner; ++i) line += "─"_cp437;
  line += right;
  ConsoleWriteLine(line);
}

// A content line: the text left-aligned in 65 columns between two bars.
void WriteContent(StrRef text) {
  Text<80> line("│"_cp437);
  line += text.Left(ExitBoxInner);
  line.PadTo(1 + ExitBoxInner);
  line += "│"_cp437;
  ConsoleWriteLine(line);
}

void WriteNumberLine(const char* label, int32_t value) {
  Text<80> line("│"_cp437);
  line += label;
  line += DecimalField(value, 3);
  line += ">";
  for (uint8_t i = 0; i < 46; ++i) line += ' ';
  line += "│"_cp437;
  ConsoleWriteLine(line);
}

}  // namespace

namespace {
// Ctrl-C, Ctrl-Break or a signal: CrossPoint's code for a netcall aborted
// before it connected. The run's end takes back what it handed over.
void EndByBreak() { HaltByBreak(5); }
}  // namespace

bool TestModeRequested() {
  Str255 value;
  return DosGetEnv("KOPPELTEST", value) && value == "ON";
}

void SetFatalLogStep(FatalLogStep step) { LogStep = step; }
void SetTakeBackLogStep(TakeBackLogStep step) { TakeBackStep = step; }
void NoteTakeBackInLog(uint8_t exitCode) {
  if (TakeBackStep != nullptr) TakeBackStep(exitCode);
}
void SetExitCodeFilter(ExitCodeFilter filter) { CodeFilter = filter; }

void InitErrorReporting() {
  ErrorNumber = 0;
  DisplacedExitProc = ExitProcedure();
  SetExitProcedure(ExitHandler);
  SetBreakProcedure(EndByBreak);
}

StrRef ErrorMessage(uint8_t errorNumber, Text<40>& scratch) {
  for (uint8_t i = 0; i < MessageCount; ++i)
    if (MessageNumbers[i] == errorNumber) return StrRef(Texts->Message[i]);
  scratch = Texts->Unknown;
  scratch += DecimalText(errorNumber);
  scratch += " :-? ";
  return scratch;
}

void FatalError(uint8_t errorNumber, uint8_t exitCode) {
  // The cleared screen with the framed message.
  SetTextAttr(SavedTextAttr);
  Window(1, 1, 80, 25);
  ClearWindow();

  SetTextAttr(FrameColour);
  Text<80> border("┌"_cp437);
  for (uint8_t i = 0; i < ErrorBoxInner; ++i) border += "─"_cp437;
  border += "┐"_cp437;
  WriteAt(Place::ErrorBoxLeft, Place::ErrorBoxTop, border);
  WriteAt(Place::ErrorBoxLeft, Place::ErrorBoxTop + 1, "│"_cp437);
  WriteAt(Place::ErrorBoxRight, Place::ErrorBoxTop + 1, "│"_cp437);
  border = "└"_cp437;
  for (uint8_t i = 0; i < ErrorBoxInner; ++i) border += "─"_cp437;
  border += "┘"_cp437;
  WriteAt(Place::ErrorBoxLeft, Place::ErrorBoxBottom, border);

  Window(Place::ErrorBoxLeft + 1, Place::ErrorBoxTop + 1, Place::ErrorBoxRight - 1,
         Place::ErrorBoxTop + 1);
  SetTextAttr(FrameColour);
  ClearToEndOfRow();
  // A text that reaches the row's last column would scroll the one-row
  // window and leave only its tail; the long messages get a short prefix.
  Text<40> scratch;
  StrRef text = ErrorMessage(errorNumber, scratch);
  Str255 message(Texts->ErrorHead);
  if (message.Length() + text.Len >= ErrorBoxInner) message = " KOPPEL: ";
  message += text;
  ConsoleWrite(message);
  ConsoleFlush();
  NoteFatalError(errorNumber, text);

  if (TestModeRequested()) {
    Window(1, 1, 80, 25);
    GotoXY(1, Place::CopyPromptRow);
    Text<40> prompt(Texts->CopyErrorHead);
    prompt += DecimalText(CopyError);
    prompt += Texts->KeyTail;
    ConsoleWrite(prompt);
    ClearToEndOfRow();
    ConsoleFlush();
    ConsoleReadKey();
  }

  SetTextAttr(SavedTextAttr);

  // What the code tells CrossPoint depends on how far the hand-over got.
  if (CodeFilter != nullptr) exitCode = CodeFilter(exitCode);
  // The errorlevel line for CrossPoint; a log that is not open, or that
  // refuses the line, does not stop the report.
  if (LogStep != nullptr) LogStep(exitCode);

  // Up to 30 changes of the clock's seconds, or until a key arrives; the
  // waits between two looks at the clock give the time away.
  DosTime now;
  DosGetTime(now);
  uint8_t lastSecond = now.Second;
  uint8_t counter = 30;
  while (!ConsoleWaitForKey(10)) {
    DosGetTime(now);
    if (now.Second != lastSecond) {
      --counter;
      lastSecond = now.Second;
      GotoXY(1, 1);
      if (counter == 0) break;
    }
  }
  // One key, or both codes of an extended key; no more.
  if (ConsoleKeyPressed()) {
    ConsoleReadKey();
    if (ConsoleKeyPressed()) ConsoleReadKey();
  }

  SetWindowRect(WindowRect{1, 1, 0, 0});
  GotoXY(1, 1);
  ConsoleFlush();  // the screen's cursor too, not only the console's
  ErrorNumber = errorNumber;
  Halt(exitCode);
}

void ExitHandler() {
  SetExitProcedure(DisplacedExitProc);
  SetTextAttr(15);
  SetWindowRect(WindowRect{1, 1, 0, 0});

  bool runError = ErrorAddressRecorded();
  if (runError && ErrorNumber == 0) {
    uint16_t segment = 0, offset = 0;
    ErrorAddress(segment, offset);
    NoteRunTimeError(RunErrorCode(), segment, offset);
  }
  // A break asks for the end, not for a key.
  if (EndingByBreak()) return;
  if (!((runError && ErrorNumber == 0) || TestMode)) return;

  GotoXY(1, 1);
  WriteBorder("┌"_cp437, "┐"_cp437);
  if (runError) {
    WriteContent(Texts->RunErrorHeading);
    WriteBorder("├"_cp437, "┤"_cp437);
    WriteContent(Texts->ReportLine1);
    WriteContent(Texts->ReportLine2);
  } else {
    WriteContent(Texts->InfoHeading);
  }
  WriteBorder("├"_cp437, "┤"_cp437);
  WriteContent("ProgVersion:  KOPPEL / " KOPPEL_VERSION);
  WriteNumberLine("DOSError :    <", DosError());
  WriteNumberLine("IOError:      <", static_cast<int16_t>(IOResult()));
  WriteNumberLine("ErrorNumber:  <", ErrorNumber);
  // A run-time error's own code: after the hand-over the process ends with
  // 1 whatever went wrong, and under DOS this row is all that tells.
  WriteNumberLine("ExitCode:     <", runError ? RunErrorCode() : ExitCode());
  WriteNumberLine("CopyError:    <", CopyError);
  ConsoleWrite("│ErrorAddress: <"_cp437);
  if (runError) {
    uint16_t segment = 0, offset = 0;
    ErrorAddress(segment, offset);
    WriteHexWord(segment);
    ConsoleWrite(":");
    WriteHexWord(offset);
    Text<48> rest(">");
    rest.PadTo(41);
    rest += "│"_cp437;
    ConsoleWriteLine(rest);
  } else {
    Text<60> rest(Texts->NoError);
    rest.PadTo(50);
    rest += "│"_cp437;
    ConsoleWriteLine(rest);
  }
  WriteBorder("├"_cp437, "┤"_cp437);
  WriteContent(Texts->PressAKey);
  WriteBorder("└"_cp437, "┘"_cp437);
  ConsoleFlush();

  ConsoleReadKey();
  if (ConsoleKeyPressed()) ConsoleReadKey();
  ConsoleNewLine();
  ConsoleFlush();
  ClearErrorAddress();
}

void TracePrompt(StrRef text) {
  WindowRect window = CurrentWindow();
  uint8_t column = WhereX();
  uint8_t row = WhereY();
  Window(1, 1, 80, 25);
  ConsoleWrite(Texts->TraceHead);
  ConsoleWrite(text);
  ConsoleWrite(Texts->KeyTail);
  ClearToEndOfRow();
  ConsoleFlush();
  ConsoleReadKey();
  SetWindowRect(window);
  GotoXY(column, row);
}
