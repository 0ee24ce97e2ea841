// Lines for whoever runs the program, beside the screen and the log (which
// keep their own texts): "koppel: error N: MESSAGE (ABOUT)" for a fatal
// error, "koppel: warning: ABOUT" for what a run ignores or skips. They go
// to HostNote. KOPPEL.EXE, whose handle 2 is the console its screen is
// drawn on, is built with KOPPEL_NO_HOST_NOTES: there the calls are empty
// and vanish, and nothing is built for them.
//
// What a fatal error or a warning is about (a file, a line, a path) is set
// just before it, each call anew; FatalError and NoteWarning use and clear
// it. It is kept in a fixed text, cut where it would not fit. Where a file
// service failed, the host's own reason follows what the DOS code says
// (HostFailureReason): DOS's codes tell a full disk, a read-only file
// system and a refused permission apart no more than "access denied".
#pragma once

#include <cstdint>

#include "platform/text.h"

#ifndef KOPPEL_NO_HOST_NOTES

void About(const char* text);
// The text, and the host's reason for the file service that failed last.
void AboutFailed(const char* text);
// NAME and the rest right after it.
void AboutName(StrRef name, const char* rest);
// "NAME: REASON[: HOST'S REASON]", the reason from the DOS error code a
// call returned.
void AboutFile(StrRef name, uint16_t dosError);
// "DIR\NAME: REASON".
void AboutPath(StrRef dir, StrRef name, const char* reason);
// "FILE, line N: LINE: REASON", the line shortened; without an empty LINE.
void AboutLine(StrRef file, uint16_t number, StrRef line, const char* reason);
// "SOURCE -> TARGET: REASON[: HOST'S REASON]", the reason from the copy
// result.
void AboutMove(StrRef source, StrRef target, uint8_t copyError);
// A Send= entry skipped: "Send=ENTRY: REASON: RULE (nothing is sent until it
// is mended)" for an entry that can never be sent as it is, else "Send=ENTRY:
// REASON[: CAUSE] (hand-over taken back, nothing sent)"; rule may be null.
void AboutSkippedEntry(StrRef entry, StrRef reason, const char* rule);
// The cause of the skips that follow, which the log's "Error copying" or
// "Node busy" does not tell: "PATH: WHAT[: HOST'S REASON]", what null for
// the copy result (CopyError). It stays for every entry skipped until
// ForgetCause.
void AboutSkipCause(StrRef path, const char* what, bool hostReason = true);
// No cause, and no failure of the host's behind what comes next.
void ForgetCause();

// "koppel: warning: " and what it is about.
void NoteWarning();
// FatalError's line, with what it is about when that was set.
void NoteFatalError(uint8_t errorNumber, StrRef message);
// "koppel: run-time error CODE at SSSS:OOOO: REASON".
void NoteRunTimeError(uint16_t code, uint16_t segment, uint16_t offset);

#else

inline void About(const char*) {}
inline void AboutFailed(const char*) {}
inline void AboutName(StrRef, const char*) {}
inline void AboutFile(StrRef, uint16_t) {}
inline void AboutPath(StrRef, StrRef, const char*) {}
inline void AboutLine(StrRef, uint16_t, StrRef, const char*) {}
inline void AboutMove(StrRef, StrRef, uint8_t) {}
inline void AboutSkippedEntry(StrRef, StrRef, const char*) {}
inline void AboutSkipCause(StrRef, const char*, bool = true) {}
inline void ForgetCause() {}
inline void NoteWarning() {}
inline void NoteFatalError(uint8_t, StrRef) {}
inline void NoteRunTimeError(uint16_t, uint16_t, uint16_t) {}

#endif

// The reason of a path that does not fit a path's 79 characters.
constexpr const char* PathTooLong = "longer than a path's 79 characters";
