// File operations: moves, renames, the seconds timer and the shared state.
#include "gateway/fileops/fileops.h"

#include "gateway/errors/errors.h"
#include "gateway/fileops/trace.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "platform/services.h"

StartTimeRecord StartTime = {0, 0, 0};

namespace {
// The move batches' regions of the journal (below) hold records.
bool RegionsInUse = false;
}  // namespace

void InitFileOps() {
  TestMode = false;
  RegionsInUse = false;
}

void TraceStep(const char* code, StrRef path) {
  if (!TestMode) return;
  Str255 text(code);
  text.Append(path);
  TracePrompt(text);
}

namespace {

// A batch of moves: their records' slots, from the batch's first on. A
// batch ends at MaxBatch moves or once its copies hold MaxBatchBytes, which
// bounds what a batch needs on the disk beside its sources.
constexpr uint16_t MaxBatch = 512;
constexpr int32_t MaxBatchBytes = 16L * 1024 * 1024;
uint16_t BatchSlot[MaxBatch];
uint16_t BatchCount = 0;
int32_t BatchBytes = 0;
// The batches' records take turns in two regions from MovesBase on: a
// batch is written over only after the next batch's first barrier, which
// has put its deletions on the disk, so that a batch needs no barrier of
// its own after them.
uint16_t MovesBase = 0;
uint8_t Region = 0;
// Where the last staged move's record ends, and of which run: the regions
// go on only while nothing else was recorded after it.
uint16_t StagedEnd = 0;
uint32_t MovesRun = 0;
// A flush is under way: ended there, the run leaves its records to settle.
bool Flushing = false;
PathText FailedSource, FailedTarget;
uint8_t FlushError = CopyErr::None;

void NoteFailure(StrRef source, StrRef target, uint8_t error) {
  if (FlushError != CopyErr::None) return;  // the first failure is named
  FlushError = error;
  FailedSource = source;
  FailedTarget = target;
}

bool KeepReceipts = false;

void BeginBatch() {
  if (!RegionsInUse || MovesRun != JournalRunId() || JournalNextSlot() != StagedEnd) {
    MovesBase = JournalNextSlot();
    MovesRun = JournalRunId();
    Region = 0;
    RegionsInUse = true;
  } else {
    Region ^= 1;
    ReuseSlotsFrom(MovesBase + Region * MaxBatch);
  }
  BatchBytes = 0;
}

// The run's own end completes a batch it left staged; the failure it ends
// by keeps its copy error.
void FlushAtEnd() {
  const uint8_t error = CopyError;
  const bool whole = !Flushing && JournalNextSlot() == StagedEnd;
  // The records stay where a copy cut short by the end has its own among
  // them, or a move failed: the journal's end settles them. Otherwise they
  // go once the deletions are on the disk.
  if (FlushMoves() && whole && RegionsInUse && DosBarrier() == DosErr::None) {
    ReleaseSlots(MovesBase);
    RegionsInUse = false;
  }
  CopyError = error;
}

}  // namespace

bool MoveFile(StrRef source, StrRef target, NameForm form, PathText* placedName) {
  if ((BatchCount >= MaxBatch || BatchBytes >= MaxBatchBytes) && !FlushMoves()) return false;
  if (BatchCount == 0) {
    BeginBatch();
    SetStagedWorkAtEnd(FlushAtEnd);
  }
  CopyError = CopyErr::None;
  PathText placed;
  uint16_t slot = 0;
  int32_t size = 0;
  if (!StageCopy(source, target, form, false, slot, placed, CopyKind::Move, &size)) {
    const uint8_t error = CopyError;
    // What is staged already is made whole before the failure is told.
    FlushMoves();
    CopyError = error;
    FailedSource = source;
    FailedTarget = target;
    return false;
  }
  BatchSlot[BatchCount++] = slot;
  // Below the bound before this move, so the sum cannot overflow past it.
  BatchBytes = size >= MaxBatchBytes - BatchBytes ? MaxBatchBytes : BatchBytes + size;
  StagedEnd = JournalNextSlot();
  if (placedName != nullptr) *placedName = placed;
  // Without a journal (a single operation) there is no batch to keep.
  return JournalActive() || FlushMoves();
}

bool FlushMoves() {
  if (BatchCount == 0) return true;
  const uint16_t count = BatchCount;
  BatchCount = 0;
  Flushing = true;
  FlushError = CopyErr::None;
  // Which copies took their names, a bit each: the stack is small under DOS.
  uint8_t placed[MaxBatch / 8] = {};
  PathText source, temp, target;
  // The copies and their records on the disk before any takes its name; so
  // are the deletions of the batch before, whose records the next batch
  // writes over.
  const bool staged = DosBarrier() == DosErr::None;
  for (uint16_t i = 0; i < count; ++i) {
    if (staged && PlaceStagedCopy(BatchSlot[i])) {
      placed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      continue;
    }
    if (RecordedCopy(BatchSlot[i], temp, target, &source)) {
      NoteFailure(source, target, CopyErr::TargetNotCreated);
      TraceStep("E ", temp);
      DosDelete(temp);
    }
  }
  // The names on the disk before any source goes.
  const bool named = DosBarrier() == DosErr::None;
  for (uint16_t i = 0; i < count; ++i) {
    if ((placed[i / 8] & (1u << (i % 8))) == 0 || !RecordedCopy(BatchSlot[i], temp, target, &source))
      continue;
    if (named && KeepReceipts) {
      if (IsReceipt(source)) continue;
      const PathText receipt = InFolder(ReceiptsFolder, NamePart(target));
      TraceStep("N ", receipt);
      if (DosRename(source, receipt) == DosErr::None) continue;
    }
    TraceStep("E ", source);
    if (named && DosDelete(source) == DosErr::None) continue;
    // The file stays where it was; the copy goes again.
    NoteFailure(source, target, CopyErr::SourceNotDeleted);
    TraceStep("E ", target);
    DosDelete(target);
  }
  ForgetStagedNames();
  Flushing = false;
  if (!staged || !named) NoteFailure(FailedSource, FailedTarget, CopyErr::TargetNotCreated);
  CopyError = FlushError;
  return FlushError == CopyErr::None;
}

void MovesKeepReceipts(bool on) {
  KeepReceipts = on;
  RecordReceipts(on);
}

void FailedMove(PathText& source, PathText& target) {
  source = FailedSource;
  target = FailedTarget;
}

bool RenameFile(StrRef oldName, StrRef newName) {
  PathText from;
  PathText to;
  CopyError = CopyErr::None;
  if (!StoreWhole(from, oldName) || !StoreWhole(to, newName)) return false;
  TraceStep("N ", from);
  return DosRename(from, to) == DosErr::None;
}

void StartTimer() {
  DosTime now;
  DosGetTime(now);
  StartTime.Hours = now.Hour;
  StartTime.Minutes = now.Minute;
  StartTime.Seconds = now.Second;
}

int32_t ElapsedSeconds(DosTime* reading) {
  DosTime now;
  DosGetTime(now);
  if (reading != nullptr) *reading = now;
  int32_t h = now.Hour;
  // Only the hours tell that the day has changed since the start.
  if (h < static_cast<int32_t>(StartTime.Hours)) h += 24;
  int32_t nowSeconds = h * 3600 + static_cast<int32_t>(now.Minute) * 60 + now.Second;
  int32_t startSeconds = static_cast<int32_t>(StartTime.Hours) * 3600 +
                         static_cast<int32_t>(StartTime.Minutes) * 60 + StartTime.Seconds;
  return nowSeconds - startSeconds;
}
