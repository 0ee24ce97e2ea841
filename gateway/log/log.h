// The netcall log in the style of a FidoNet mailer's log.
#pragma once

#include <cstdint>

#include "platform/text.h"
#include "platform/textfile.h"

extern TextFile NetcallLog;

struct DosTime;

// The clock's time now, or at a reading the caller has just made.
Text<8> TimeText(const DosTime* at = nullptr);
Text<10> DateText();
void OpenNetcallLog();
void LogSkipped(TextFile& log, StrRef reason, StrRef name);
void LogMoved(TextFile& log, StrRef source, StrRef target);
// A moved file that had to take another name: the line names that file
// (no trailing "\") instead of the directory.
void LogMovedAs(TextFile& log, StrRef source, StrRef targetFile);
void LogTransfer(TextFile& log, StrRef kind, StrRef name, int32_t bytes, int32_t seconds,
                 const DosTime* at = nullptr);
void LogSent(TextFile& log, StrRef name, int32_t bytes, int32_t seconds);
void LogReceived(TextFile& log, StrRef name, int32_t bytes, int32_t seconds,
                 const DosTime* at = nullptr);

// The lines their owners write straight into the log.
Str255 EmptyPacketLine(StrRef name, int32_t size);
Str255 CompletionLine();
Str255 ExitLine();
// After a skipped entry the run takes everything it handed over back: its
// "Sent" lines must not be read as sent.
Str255 TakenBackLine();
Str255 ErrorlevelLine(uint8_t exitCode);
// A fatal error's part, registered by OpenNetcallLog: the errorlevel line
// for CrossPoint and the close; a log that refuses the line does not stop
// the report.
void EndLogByFatalError(uint8_t exitCode);
// The run's end took back the hand-over it was to keep, after the log was
// closed: the log is opened again for the taken-back line and the
// errorlevel line with the code, in place of the errorlevel line a fatal
// error ended it with.
void EndLogByTakeBack(uint8_t exitCode);
// Writes line and CR LF to the open log; false when the write failed.
bool WriteLogLine(StrRef line);
// What the last failed WriteLogLine is about: the log's name and the reason.
void AboutLogFailure();
