// The run's summary for whoever runs the program where its screen is drawn
// nowhere (a pipe, a terminal it cannot draw on): what was sent, skipped
// and received, and what the exit code tells CrossPoint. The log's line
// procedures tell it what happens; an exit procedure hands its lines to
// HostSummary once the exit code is settled. KOPPEL.EXE, whose screen is
// always drawn, is built with KOPPEL_NO_HOST_NOTES: there the calls are
// empty and vanish.
#pragma once

#include "platform/text.h"

#ifndef KOPPEL_NO_HOST_NOTES

// The run's start, once it is a netcall: nothing tallied, the exit
// procedure installed.
void StartSummary();
// A file the log names as skipped, with the reason.
void SummarySkipped(StrRef reason, StrRef name);
void SummaryReceived();
void SummarySorted();

#else

inline void StartSummary() {}
inline void SummarySkipped(StrRef, StrRef) {}
inline void SummaryReceived() {}
inline void SummarySorted() {}

#endif
