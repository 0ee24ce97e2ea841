// File operations: copy with progress, moves, appends, renames, timer.
#pragma once

#include <cstdint>

#include "gateway/errors/errors.h"
#include "gateway/journal/journal.h"
#include "platform/text.h"

struct StartTimeRecord {
  uint16_t Hours, Minutes, Seconds;
};
extern StartTimeRecord StartTime;

// How a file's name may vary when its name is taken at the target.
enum class NameForm : uint8_t {
  Fixed,         // only the name itself
  Packet,        // another name part, ".PKT" kept
  BundleDigit,   // name and day code kept, last character "0".."9"
  BundleLetter,  // name and day code kept, last character "A".."Z"
};

// The first name of the given form under which prefix + name is free (no
// entry of any kind): the name itself when free; a packet counts its name
// part upwards (eight hexadecimal digits as a number, any other name part
// as its first four characters and a four-digit counter); a bundle takes
// the next free last character of its range, round to the one before its
// own. One existence test per candidate. False when every name is taken,
// or when a candidate does not fit a path after prefix.
bool FreeName(StrRef prefix, StrRef name, NameForm form, Text<12>& result);

void InitFileOps();  // TestMode false
// Copies source to target; a path or expanded target longer than a path's
// 79 characters fails as DOS fails it, never cut. The copy is written to a
// temporary in the target's directory, created there exclusively and
// recorded in the journal first; whole, stamped and closed, it is renamed
// to target, never over an existing file. When target's name was taken
// meanwhile, the next free name of form is taken; placed (when given)
// receives the name the copy got. A failed copy removes only its own
// temporary. The expanded target's name is DOS's, in upper case; with
// asWritten it keeps the case target gives it, for a name that a mailer
// outside the DOS view looks for by its exact spelling.
bool CopyFile(StrRef source, StrRef target, CopyKind kind = CopyKind::HandOver,
              NameForm form = NameForm::Fixed, PathText* placed = nullptr, bool asWritten = false);
// Opens source for its copy or move that comes next and reads its first
// block (got bytes at bytes), so that the caller may choose the target by
// them: that copy goes on from there with the same handle, and any other
// copy, or open ahead, closes it first. False when source does not open;
// code is the read's (when it failed, nothing is kept open for the copy).
bool OpenAhead(StrRef source, const uint8_t*& bytes, uint16_t& got, uint16_t& code);
// A copy for the hand-over in two steps: staged, whole under its temporary
// and recorded with its target (the expanded path, planned) but not yet
// renamed; then, once the stage is on the disk, placed under that name
// (false when it was taken meanwhile: a staged copy's name never varies).
// A staged target's name counts as taken for FreeName.
bool StageCopy(StrRef source, StrRef target, NameForm form, bool asWritten, uint16_t& slot,
               PathText& planned, CopyKind kind = CopyKind::HandOver, int32_t* size = nullptr);
bool PlaceStagedCopy(uint16_t slot);
bool NameStaged(StrRef path);
void ForgetStagedNames();
// A move, in a batch, to a target the caller has just found free (FreeName
// or its own look): the copy staged (placed receives the name it will
// take); FlushMoves then puts the batch's copies on the disk, gives them
// their names, puts those on the disk, deletes the sources and puts that on
// the disk: a few barriers for a whole batch. A source that cannot be
// deleted has its copy removed again, so that the file stays in one place.
// A full batch is flushed first. False when the move, or the flush it
// needed, failed; FailedMove then names the move.
bool MoveFile(StrRef source, StrRef target, NameForm form = NameForm::Fixed,
              PathText* placed = nullptr);
// Moves from now on keep their source as a receipt (the journal's
// ReceiptsFolder, under the target's name) instead of deleting it; a source
// in that folder already stays where it is (a delivery made again).
void MovesKeepReceipts(bool on);
bool FlushMoves();
void FailedMove(PathText& source, PathText& target);
// Appends line and CR LF, creating a missing file. The line is there whole
// or not at all: a write that fails is undone and gives false; failing to
// open, create or close the file ends the run.
bool AppendLine(StrRef fileName, StrRef line);
// The same for a run that is ending already: every failure undone and
// reported, none ends the run, nothing recorded.
bool TryAppendLine(StrRef fileName, StrRef line);
// The same for the mailer's flow files: recorded in the journal first, and
// every failure undone and reported, none ends the run.
bool AppendFlowLine(StrRef fileName, StrRef line);
// Appends every line of source to the existing target, recorded in the
// journal first; false, with the target as it was, when anything fails.
bool AppendTextFile(StrRef source, StrRef target);
// A hand-over's flow-file lines in two steps: gathered in a staging file
// (a temporary beside the flow file, recorded), then, prepared (the append
// recorded) and once that is on the disk, appended in one go to the flow
// file, created where missing. Drop closes a stage that is not to be used.
bool StageFlowLine(StrRef flowFile, StrRef line);
bool PrepareStagedLines(StrRef flowFile);
bool AppendStagedLines();
void DropStagedLines();
bool RenameFile(StrRef oldName, StrRef newName);
void StartTimer();
// Seconds since StartTimer; now (when given) receives the clock's reading.
int32_t ElapsedSeconds(DosTime* now = nullptr);
