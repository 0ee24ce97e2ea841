// The tests' layer of the POSIX backend: a fake clock, a fault plan and
// hooks into renames, wrapped around the backend's own services (seams.h).
// Linked only into the tests, the benchmarks and the tests' build of koppel
// (build/for_tests/koppel), never into the installed program.
//
// The clock: DosGetDate/DosGetTime read the host's local time, unless a
// fake clock is set. A fake clock stands still until it is advanced, and
// moves on by the time a wait took (DosIdle, WaitForKey, ReadKeyCode). The
// tests' build of koppel takes a fake clock from the environment variable
//   KOPPEL_FAKE_TIME="YYYY-MM-DD HH:MM:SS"
// read once by PosixStart, so that end-to-end runs see a fixed date and
// time (hundredths 0). A value of another form is ignored.
//
// KOPPEL_SCREEN_THROTTLE, milliseconds, sets a terminal's throttle
// (HostScreenThrottle) once the screen has started; 0 sends every flush.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/posix/seams.h"

namespace HostFs {

// --- Clock -------------------------------------------------------------------
// Sets a fake local date and time of day; false (and no change) for an
// impossible date or time.
bool SetFakeClock(int year, int month, int day, int hour, int minute, int second,
                  int hundredths = 0);
// Moves the fake clock on (or back, for a negative amount), across
// midnight and month ends as a real clock would.
void AdvanceFakeClock(int64_t seconds, int hundredths = 0);
// Every later reading of the fake clock moves it on by hundredths once it
// has been read (0: it stands still again), so that a test sees how
// often it is read.
void StepFakeClockOnEachReading(int hundredths);
// Back to the host's clock.
void ClearFakeClock();
bool FakeClockActive();
// Parses the KOPPEL_FAKE_TIME form and sets the fake clock; false when the
// text does not have that form.
bool SetFakeClockFromText(std::string_view text);

// --- Fault plan --------------------------------------------------------------
// A plan makes chosen calls of the file services fail, store less than
// asked, end the process as a crash would or note a break, so that a test
// reaches every step of a run deterministically:
//
//   plan = rule *( ";" rule )
//   rule = action "@" N [ "+" ] [ "/" service ] [ ":" mode ] [ "=" value ]
//          [ "~" text ]
//        | "cut@end" [ ":" mode ]
//
//   action   fail   the call fails with DOS error value (1 to 65535) and
//                   changes nothing; for freespace, DosFreeSpace reports
//                   value bytes (0 to 2147483647) instead.
//            short  a write stores only its first value bytes (0 to 65535)
//                   and reports success with that count, as DOS does on a
//                   full disk; only with "/write".
//            crash  the process ends right before the call by SIGKILL: no
//                   exit procedures, no terminal given back, nothing flushed.
//            break  a break is noted right before the call, as if SIGINT had
//                   arrived, so that the call's own start hands it on.
//            cut    a power cut: as crash, but first the host's files are
//                   made what a power cut would leave of them, what the
//                   last barrier (DosBarrier) covered and of the changes
//                   since then what the mode keeps. "cut@end" cuts when the
//                   process ends instead (DosTerminate, a break's end),
//                   after its exit code is settled; it takes no service
//                   and no text.
//                   crash, break and cut take no value, cut no "+".
//   mode     (cut only) ":names", the default: every name change kept
//            (creates, renames, deletes, new directories), every file's
//            content as at the barrier (a file created since: empty);
//            ":none": every change since the barrier undone, last first;
//            ":random:" seed (0 to 4294967295): each change kept or undone
//            by the seed, and what came after an undone change and touches
//            its names undone with it; of a kept write, a sector of 512
//            bytes may be zeroed or garbled.
//   N        the rule acts on the Nth call it matches (service and text),
//            counted from 1 for each rule from the moment the plan is set;
//            with "+" on that call and every later one.
//   service  open create createnew read write seek truncate close getstamp
//            setstamp delete rename mkdir findfirst findnext freespace lock
//            sync (DosBarrier), or change, the default: every
//            file-changing call.
//   text     only calls whose DOS path contains text, a to z in either case;
//            it runs to the end of the rule. A handle's path is the one it
//            was opened or created by, a search's its pattern; a rename
//            matches by either of its paths; a barrier has none, so that
//            no rule with a text matches it.
//
// Names are in lower case, and there are no blanks. Every rule that matches
// a call counts it; a crash acts before a break, and of fail and short the
// rule written first decides.
//
// File-changing calls are DosCreate, DosCreateNew, DosOpen for Write or
// ReadWrite, DosWrite, DosTruncate, DosSetFileStamp, DosClose of a handle
// opened or created for writing, DosDelete and DosDeleteOpenFile (both
// delete), DosRename and DosMakeDir, each counted when it starts, whatever
// it then returns. A barrier is none: it changes nothing itself, is not
// numbered, counted or traced with them, and only rules naming "sync"
// match it, each counting barriers alone. Calls on the standard
// handles 0 to 2 (and on handles not open) are no file calls: no rule
// matches them and they are not counted.
//
// While the plan holds a cut, the layer keeps before each change since the
// last barrier what undoing it takes (a file's content before its first
// change, a deleted file), in a folder of its own, /tmp/kpcutXXXXXX,
// removed by the cut, by a barrier and at the process's end. A barrier is
// no file-changing call: it is neither counted nor traced.
//
// The tests' build of koppel takes a plan from the environment variable
// KOPPEL_FAULTS and a trace file from KOPPEL_FAULT_TRACE, both read once by
// PosixStart; a plan it cannot read, or a trace file it cannot open, is
// reported in one line on standard error and the run goes on without it.
// The installed program has no plan and reads neither.

// Replaces the plan; false, and no change, for a text that is not a plan.
// Text in code page 437.
bool SetFaultPlan(std::string_view plan);
void ClearFaultPlan();
// File-changing calls made so far.
uint64_t FileChangeCount();
// Appends one line per file-changing call to the host file,
// "<number> <service> <DOS path>" (a rename: both paths), numbered as
// FileChangeCount counts and written before the call goes on, in code page
// 437; an empty name ends the trace. False when the file cannot be opened.
bool SetFaultTrace(std::string_view hostFile);

// --- Renames -------------------------------------------------------------
// How DosRename moves a name once it has found the new one free (seams.h).
using RenameWay = PosixHost::RenameWay;
// Starts at the given way as if the host had refused the ways before it.
void ForceRenameWay(RenameWay way);
// Called by DosRename between its check that the new name is free and the
// host's move, so that a test can take the name in between; nullptr: none.
void SetRenameRace(void (*between)());

}  // namespace HostFs
