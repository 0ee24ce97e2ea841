// The hand-over's rollback journal. Before the run changes a file it writes
// down how to undo the change; the run's end then keeps what it handed over
// (commit: the journal is emptied) or takes it back (every recorded change
// undone, last first), and a run that finds a journal no live run holds does
// the same for the run that left it, before anything else.
//
// The journal is KOPPEL.JRN in CrossPoint's directory: blocks of 512
// bytes, each with its own check sum, so that a block cut short by a crash
// counts as never written. Block 0 names the run and lists the directories
// it works in (the called node's outbound, InPath, MailPath), block 1 the
// inbounds until it holds the move in progress (the sorting and receiving
// phases move one file at a time), block 2 the called node's busy flag, the blocks from 3 on the changes made
// to the mailer's outbound, in order.
//
// What is written before what:
//
//  1. A change is recorded before it is made, and not made when its record
//     could not be written: a copy's temporary is named before it exists
//     (CreateTemporary), a new target before the rename to it
//     (PlaceTemporary), an append before its first byte (AppendOne,
//     AppendTextFile), a rename (TakeOverLowerKind) and the busy flag
//     (TakeFlag) before they are made. RecordCopy, RecordAppend,
//     RecordRename and RecordBusyFlag write the block; WriteBlock writes the
//     run's header before its first record.
//  2. A copy is whole, stamped and closed under its temporary's name before
//     it is renamed to its own (CopyFile), and a move's source is deleted
//     only after that rename (MoveFile): the file is always whole in one
//     place at least.
//  3. The busy flag's record is the hand-over's first: SendOutgoing changes
//     nothing in the outbound before HoldCalledNode holds the flag (but for
//     making the outbound's directory, which nothing takes back); Settle
//     undoes it last.
//  4. The commit is the run's last call that changes a file: SettleAtExit
//     removes the busy flag, then the journal (Remove; where a move must
//     wait for the next run, it cuts the journal to the move's blocks,
//     Truncate). The log's and the semaphores' exit procedures, installed
//     after it, have run before. Nothing follows: natively not even the
//     journal's close (DosDeleteOpenFile).
//
// What the next run may assume:
//
//  5. A block cut short, with a bad check sum or another slot's number was
//     never written (IsSealed, ReadBlock), nor one of another run; a journal
//     without a whole header holds nothing (Settle).
//  6. A name ~KPnnnnn.$$$ is a run's temporary and never anything else's
//     (NextTemporaryName makes it; ForEachFile passes it over by
//     IsTemporaryName): what the journal names so goes unseen.
//  7. A change is undone only where the file is still as the record left it
//     (UndoRecord: a copy by its name and size, AsTheAppendLeftIt: an append
//     by its bytes, UndoBusyFlag: the flag by its line; SettleMove deletes a
//     source only beside a target of the same bytes). So an undo may be
//     repeated: Settle changes no block, and OpenJournal empties the journal
//     only when everything is settled, so a run cut short while settling
//     leaves the journal for the next to settle again.
//  8. A dead run's journal is settled before anything is read or touched
//     (OpenJournal, which StartRun calls before it reads a file), and a live
//     run's is never touched (Lock).
//
// What holds when a power cut, a reset or a lost write cache keeps only
// what reached the disk (DosBarrier puts everything before it there):
//
//  9. A record is on the disk before the change it describes can reach it:
//     the hand-over's copies are staged and its flow-file lines gathered,
//     each recorded, then a barrier, then the copies take their names and
//     the lines join the flow file (CompleteHandOver); a move's copy is
//     staged and recorded, then a barrier, then its name (FlushMoves); a
//     request's or a lower flow kind's change waits for its own barrier
//     (CopyFile, AppendTextFile, TakeOverLowerKind).
//     A copy's bytes and its final name are on the disk before its source
//     is deleted (FlushMoves: a barrier after the names) and before the
//     hand-over is committed (CompleteHandOver: a barrier after them).
//     A batch's deletions are on the disk before its records are written
//     over or given up: the batches take turns in two regions of slots, so
//     the next but one writes over them after the next one's first barrier
//     (BeginBatch), and the run's end gives them up after a barrier of its
//     own (FlushAtEnd).
//     The commit is on the disk before the exit code (SettleAtExit: a
//     barrier after Remove or MarkKept), and a take-back before the journal
//     goes (TakeBack, OpenJournal: a barrier after the undoing).
//     The busy flag's record and bytes are on the disk before its name
//     (TakeFlag), so the next run knows a flag whose bytes were lost for
//     the run's by the journal (UndoBusyFlag by its name and length).
//     The next run removes every ~KPnnnnn.$$$ in the spools, InPath,
//     MailPath and, once it holds the flag, the node's outbound
//     (SweepTemporaries), whether a record names it or not: a temporary
//     may reach the disk without its record.
//     Mail delivered into MailPath, which CrossPoint clears after a crash,
//     stays as a receipt until the next run knows how the delivering run
//     ended (ReceiptsFolder, SettleReceipts).
//     Not had: a cut between the commit reaching the disk and the exit
//     code reaching CrossPoint has it send everything again and clear
//     MailPath, while the next run takes the run for one that ended.
// 10. A record written again under its slot (a copy's new target) and cut
//     short counts as never written (5) and takes the old one with it. A
//     block of 512 bytes on a multiple of 512 keeps to one sector, which
//     makes that unlikely; nothing rules it out.
//
// What the next run checks before it settles anything:
//
// 11. Every record the settling would use agrees in itself and names only
//     files in the run's directories (CheckJournal, CheckRecord: lengths
//     within their fields, a cut point within the kept tail and the file, a
//     temporary by its name, no wildcard, each path in a directory the
//     header or the directories' block lists, CrossPoint's or a spool below
//     it). One that fails leaves the journal unused and kept (error 33).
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

// What the start of a run would find in the journal, looked at without a
// change: nothing, an empty one, a dead run's to settle, one a live run
// holds, one that cannot be opened for writing, or a dead run's that its
// check refuses (JournalRefusal says why).
enum class JournalFound : uint8_t { None, Empty, LeftBehind, Busy, Unusable, Refused };
JournalFound ExamineJournal();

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
// Moves are settled in batches: the slot the next record takes; the next
// records written from a slot on, over what was written there before (a
// batch whose moves are on the disk); and the records from a slot on given
// up once their moves are on the disk.
uint16_t JournalNextSlot();
bool JournalActive();
void ReuseSlotsFrom(uint16_t from);
bool ReleaseSlots(uint16_t from);
// The run's own end completes what it staged before it keeps or takes back
// the hand-over: registered by the file operations.
using StagedWork = void (*)();
void SetStagedWorkAtEnd(StagedWork work);
// Mail delivered into MailPath stays recoverable until the next run: the
// spool's file is kept in the receipts folder (in CrossPoint's directory)
// under the name it got in MailPath. CrossPoint clears MailPath after a
// crash, so the next run delivers a dead run's receipts again; after a run
// that ended with its code, it removes them.
constexpr char ReceiptsFolder[] = "KOPPEL.DLV";
// A dead run's receipts, moved here by the next run's start: owed to
// CrossPoint until a run delivers them again (and keeps them as its own).
constexpr char OwedFolder[] = "KOPPEL.OWE";
// The moves recorded from now on keep their source as a receipt.
void RecordReceipts(bool on);
// folder\name, for the receipts' folders.
PathText InFolder(const char* folder, StrRef name);
// The path lies in the receipts folder: a receipt already.
bool IsReceipt(StrRef path);
// A dead run's journal whose hand-over was not kept was settled at the
// start: its receipts are still owed to CrossPoint.
bool DeadRunSettled();
// The temporary and the target a copy's record under slot names; false when
// the block cannot be read back whole.
bool RecordedCopy(uint16_t slot, PathText& temp, PathText& target, PathText* source = nullptr);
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

// The directories the run works in besides CrossPoint's own and its
// spools, which the journal's header lists: the next run settles no record
// that names a file elsewhere. Set before the first record; an empty text,
// or one cut when read, lists none.
namespace JournalDir {
constexpr uint8_t Outbound = 0, InPath = 1, MailPath = 2;
constexpr uint8_t Inbound = 3;  // inbound n: Inbound + n - 1, n from 1 to 4
}  // namespace JournalDir
void JournalDirectory(uint8_t which, StrRef dir, bool cut = false);
// Why a dead run's journal was not used at all, "KOPPEL.JRN: record N ...",
// or empty (KOPPEL.EXE, whose notes reach no one, keeps no text).
#ifndef KOPPEL_NO_HOST_NOTES
StrRef JournalRefusal();
#else
inline StrRef JournalRefusal() { return StrRef(); }
#endif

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
// Removes every temporary of that form in dir: what a run cut short left
// there, whether its journal named it or not (its record may not have
// reached the disk before a power cut). For a directory this run works in,
// before it makes temporaries of its own there.
void SweepTemporaries(StrRef dir);

// CRC-32 (the polynomial of zip), continued from crc (start with 0).
uint32_t Crc32(uint32_t crc, const void* bytes, uint16_t count);
