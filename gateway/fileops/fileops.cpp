// File operations: moves, renames, the seconds timer and the shared state.
#include "gateway/fileops/fileops.h"

#include "gateway/errors/errors.h"
#include "gateway/fileops/trace.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "platform/services.h"

StartTimeRecord StartTime = {0, 0, 0};

void InitFileOps() { TestMode = false; }

void TraceStep(const char* code, StrRef path) {
  if (!TestMode) return;
  Str255 text(code);
  text.Append(path);
  TracePrompt(text);
}

namespace {

// A batch of moves: their records' slots, from the batch's first on.
constexpr uint16_t MaxBatch = 256;
uint16_t BatchSlot[MaxBatch];
uint16_t BatchCount = 0;
uint16_t BatchStart = 0;
PathText FailedSource, FailedTarget;
uint8_t FlushError = CopyErr::None;

void NoteFailure(StrRef source, StrRef target, uint8_t error) {
  if (FlushError != CopyErr::None) return;  // the first failure is named
  FlushError = error;
  FailedSource = source;
  FailedTarget = target;
}

bool KeepReceipts = false;

// The run's own end completes a batch it left staged; the failure it ends
// by keeps its copy error.
void FlushAtEnd() {
  const uint8_t error = CopyError;
  // The records stay: a copy cut short by the end has its own among them,
  // which the journal's end settles.
  FlushMoves(false);
  CopyError = error;
}

}  // namespace

bool MoveFile(StrRef source, StrRef target, NameForm form, PathText* placedName) {
  if (BatchCount >= MaxBatch && !FlushMoves()) return false;
  if (BatchCount == 0) {
    BatchStart = JournalNextSlot();
    SetStagedWorkAtEnd(FlushAtEnd);
  }
  CopyError = CopyErr::None;
  PathText placed;
  uint16_t slot = 0;
  if (!StageCopy(source, target, form, false, slot, placed, CopyKind::Move)) {
    const uint8_t error = CopyError;
    // What is staged already is made whole before the failure is told.
    FlushMoves();
    CopyError = error;
    FailedSource = source;
    FailedTarget = target;
    return false;
  }
  BatchSlot[BatchCount++] = slot;
  if (placedName != nullptr) *placedName = placed;
  // Without a journal (a single operation) there is no batch to keep.
  return JournalActive() || FlushMoves();
}

bool FlushMoves(bool release) {
  if (BatchCount == 0) return true;
  const uint16_t count = BatchCount;
  BatchCount = 0;
  FlushError = CopyErr::None;
  bool placed[MaxBatch];
  PathText source, temp, target;
  // The copies and their records on the disk before any takes its name.
  const bool staged = DosBarrier() == DosErr::None;
  for (uint16_t i = 0; i < count; ++i) {
    placed[i] = staged && PlaceStagedCopy(BatchSlot[i]);
    if (!placed[i] && RecordedCopy(BatchSlot[i], temp, target, &source)) {
      NoteFailure(source, target, CopyErr::TargetNotCreated);
      TraceStep("E ", temp);
      DosDelete(temp);
    }
  }
  // The names on the disk before any source goes.
  const bool named = DosBarrier() == DosErr::None;
  for (uint16_t i = 0; i < count; ++i) {
    if (!placed[i] || !RecordedCopy(BatchSlot[i], temp, target, &source)) continue;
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
  // The deletions on the disk before the records are given up.
  const bool done = DosBarrier() == DosErr::None;
  if (done && release) ReleaseSlots(BatchStart);
  ForgetStagedNames();
  if (!staged || !named || !done) NoteFailure(FailedSource, FailedTarget, CopyErr::TargetNotCreated);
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

int32_t ElapsedSeconds() {
  DosTime now;
  DosGetTime(now);
  int32_t h = now.Hour;
  // Only the hours tell that the day has changed since the start.
  if (h < static_cast<int32_t>(StartTime.Hours)) h += 24;
  int32_t nowSeconds = h * 3600 + static_cast<int32_t>(now.Minute) * 60 + now.Second;
  int32_t startSeconds = static_cast<int32_t>(StartTime.Hours) * 3600 +
                         static_cast<int32_t>(StartTime.Minutes) * 60 + StartTime.Seconds;
  return nowSeconds - startSeconds;
}
