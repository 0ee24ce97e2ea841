// The hand-over's rollback journal. Before the run changes a file it writes
// down how to undo the change; the run's end then keeps what it handed over
// (commit: the journal is emptied) or takes it back (every recorded change
// undone, last first), and a run that finds a journal no live run holds does
// the same for the run that left it, before anything else.
//
// The journal is KOPPEL.JRN in CrossPoint's directory: blocks of 512
// bytes, each with its own check sum, so that a block cut short by a crash
// counts as never written. Block 0 names the run, block 1 holds the move in
// progress (the sorting and receiving phases move one file at a time),
// block 2 the called node's busy flag, the blocks from 3 on the changes made
// to the mailer's outbound, in order.
#pragma once

#include <cstdint>

#include "platform/services.h"
#include "platform/text.h"
#include "platform/textfile.h"

// What the exit code may tell CrossPoint: before the sending phase is
// complete nothing may count as sent.
enum class HandOver : uint8_t { NotStarted, Sending, Sent };

enum class JournalStart : uint8_t {
  Ready,
  Busy,          // a live run holds the journal
  Unusable,      // it cannot be created or written
  NotRecovered,  // a dead run's journal could not be settled
};

// Opens (or creates) the journal, settles what a dead run left in it, and
// starts this run's. The run's end then settles it through an exit procedure.
JournalStart OpenJournal();

void BeginSending();
void EndSending();
HandOver HandOverState();
// An entry of the send list was not handed over: the run takes the whole
// hand-over back at its end and tells CrossPoint so (exit code 2).
void NoteEntrySkipped();
bool EntrySkipped();
// The exit code that tells CrossPoint the truth, for the code the run's end
// asks for: after the sending phase 0 when all went well, 2 when an entry
// was skipped, else 1 (sent, receive error); before it never 0 or 1.
uint8_t HandOverExitCode(uint8_t code);

// What a copy is in the journal.
enum class CopyKind : uint8_t {
  HandOver,  // into the mailer's outbound: taken back with the hand-over
  Move,      // the copy of a move: completed or cleaned up, never taken back
};

// Each records a change before it is made; false when the record could not
// be written, and then the change must not be made. Without an open journal
// (tests of single operations) they record nothing and return true.
// slot: 0 for a new record; a record is written again under its slot when
// its temporary or target changes.
bool RecordCopy(CopyKind kind, StrRef source, StrRef temp, StrRef target, int32_t size,
                uint16_t& slot);
// An append of content (its first 256 bytes kept, the rest by length and
// check sum) at the point at; existed: the file was there before.
bool RecordAppend(StrRef path, bool existed, const AppendPoint& at, StrRef content,
                  int32_t length, uint32_t crc, uint16_t& slot);
bool RecordRename(StrRef from, StrRef to);
// The busy flag the run is about to make, whole, from a temporary, with
// what it writes into it. The run's end removes the temporary and the flag
// (where it still holds that text): right before the commit, or after
// everything else is taken back.
bool RecordBusyFlag(StrRef path, StrRef temp, StrRef content);
// The run's number, written into its busy flag and temporaries' names.
uint32_t JournalRunId();
// Undoes such an append now (recorded or not), where the file is still as
// the append left it.
bool UndoAppend(StrRef path, bool existed, const AppendPoint& at, StrRef content, int32_t length,
                uint32_t crc);

// Handles of a change in progress: closed before the run's end touches the
// files, since DOS must not see a file truncated or removed under an open
// handle that has written to it.
void TrackHandle(FileHandle handle);
void UntrackHandle(FileHandle handle);

// The temporaries of copies: "~KP", five hexadecimal digits, ".$$$". No
// phase, CrossPoint or the mailer takes such a name for mail.
bool IsTemporaryName(StrRef name);
// A name of that form not used before by this run.
Text<12> NextTemporaryName();

// CRC-32 (the polynomial of zip), continued from crc (start with 0).
uint32_t Crc32(uint32_t crc, const void* bytes, uint16_t count);
