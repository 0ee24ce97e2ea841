// What the journal's files share: the record and its block (record.cpp),
// the journal's file and this run's writing of it (file.cpp), the settling
// (settle.cpp), the handles and temporaries (temporaries.cpp). The run's
// start and end (handover.cpp) use them all. Not for use outside the folder.
#pragma once

#include <cstdint>

#include "gateway/journal/journal.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/textfile.h"

namespace Journal {

constexpr uint16_t BlockSize = 512;
constexpr uint16_t HeaderSlot = 0;
constexpr uint16_t MoveSlot = 1;
// The node's busy flag: undone after every change of the outbound.
constexpr uint16_t BusySlot = 2;
constexpr uint16_t FirstSendSlot = 3;
// 200 entries need at most three records each, then two batches of moves
// (MaxBatch in the file operations) follow.
constexpr uint16_t SlotLimit = 2048;
// A flow-file line fits; a longer append is known by length and check sum.
constexpr uint16_t KeptContent = 96;

namespace Kind {
constexpr uint8_t Header = 1;
constexpr uint8_t HandOverCopy = 2;
constexpr uint8_t MoveCopy = 3;
constexpr uint8_t Append = 4;
constexpr uint8_t Rename = 5;
constexpr uint8_t BusyFlag = 6;
// In MoveSlot, written with the header: the inbounds.
constexpr uint8_t Directories = 7;
}  // namespace Kind
constexpr uint8_t FileExisted = 1;
// A move's flag: its source becomes a receipt, never deleted.
constexpr uint8_t KeepsReceipt = 2;
// The header's flags: the hand-over is settled (kept or taken back), and
// only the moves among the records wait for the next run.
constexpr uint16_t HeaderFlagsAt = 11;
constexpr uint8_t HandOverKept = 1;
// The run ended with a code, its journal kept for what it could not undo:
// CrossPoint had its answer, and took up MailPath.
constexpr uint8_t EndGiven = 2;

struct Record {
  uint8_t Kind;
  uint8_t Flags;
  int32_t Size;    // copies: the source's bytes; renames: the file's; appends: the length before
  int32_t CutAt;   // appends: where the new text starts
  int32_t After;   // appends: the length the append leaves
  uint32_t Crc;    // appends: of all the new text
  uint16_t ContentLen;
  uint8_t TailLen;
  // copies: source, temporary, target; appends and the busy flag: the file;
  // renames: from, to
  PathText A, B, C;
  uint8_t Tail[TextBufferSize];
  uint8_t Content[KeptContent];
};

// --- record.cpp: a record as a block ----------------------------------------

extern uint8_t Block[BlockSize];
extern Record Current;  // the record being written or settled

void Encode(const Record& r);
void Decode(Record& r);
// Stamps the block for its slot and run and sums it.
void Seal(uint16_t slot, uint8_t kind, uint32_t run);
// The block is whole: its mark, its check sum, its slot.
bool IsSealed(uint16_t slot);
uint8_t BlockKind();
uint32_t BlockRun();
void MakeAppendRecord(StrRef path, bool existed, const AppendPoint& at, StrRef content,
                      int32_t length, uint32_t crc, Record& r);
// The block's lengths and its paths' lengths stay within their fields.
bool FieldsFit();
// The run's directories (Directories) into the header (HeaderSlot) or the
// directories' block (MoveSlot), or from it.
void CopyDirectories(uint16_t slot, PathText* dirs, bool encode);

// --- file.cpp: the journal's file -------------------------------------------

extern FileHandle Handle;
// This run's records may be written (between its start and its end).
extern bool Active;
extern uint32_t RunId;
// The busy flag's record, while the run holds the flag.
extern Record Busy;
extern bool BusyHeld;

// Opens or creates the journal and locks it: Ready, Busy or Unusable.
JournalStart Lock();
// Starts this run's records in the settled, emptied journal.
void StartRun();

enum class Read : uint8_t { Valid, Invalid, Failed };
// A block of the run's journal: whole, with its check sum, and of that run.
Read ReadBlock(uint16_t slot, uint32_t run, bool anyRun = false);
bool Length(int32_t& length);
// Cuts the journal to its first slots.
bool Truncate(uint16_t slots);
// Marks the hand-over settled in the header: what the next run finds are
// the moves that wait.
bool MarkKept(uint8_t flag = HandOverKept);
// The journal goes; under the lock, so that no other run takes it meanwhile.
bool Remove();

// --- settle.cpp: undoing -------------------------------------------------------

bool SizeOf(StrRef path, int32_t& size);
// A dead run's hand-over, not kept, was settled (by the start's settling).
extern bool DeadRun;
// The receipts of mail in MailPath, at the start: a dead run's owed, any
// other run's removed.
bool SettleReceipts();
bool UndoBusyFlag(const Record& r);

// What settling the journal's records achieved.
struct Settled {
  bool Move;     // the move in progress completed or cleaned up (or none)
  bool Changes;  // every recorded change of the outbound undone (when asked)
};
Settled Settle(bool undo);
void TakeBack();

// --- check.cpp: the run's directories, a dead run's records checked -------------

// Outbound, InPath, MailPath, the inbounds 1 to 4 (JournalDir).
constexpr uint8_t DirectoryCount = 7;
extern PathText Directories[DirectoryCount];
// Every record of the dead run's journal that the settling would use is
// checked before anything is undone; false (and JournalRefusal says why)
// when one fails: then the journal is not used at all.
bool CheckJournal();
// The record as the settling would use it (slot: for the refusal).
bool CheckRecord(const Record& r, uint16_t slot);

// --- temporaries.cpp --------------------------------------------------------

void ResetTemporaries();
void CloseTrackedHandles();

}  // namespace Journal
