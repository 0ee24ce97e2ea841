// File operations: moves, renames, the seconds timer and the shared state.
#include "gateway/fileops/fileops.h"

#include "gateway/errors/errors.h"
#include "gateway/fileops/trace.h"
#include "gateway/helpers/helpers.h"
#include "platform/services.h"

StartTimeRecord StartTime = {0, 0, 0};

void InitFileOps() { TestMode = false; }

void TraceStep(const char* code, StrRef path) {
  if (!TestMode) return;
  Str255 text(code);
  text.Append(path);
  TracePrompt(text);
}

bool MoveFile(StrRef source, StrRef target, NameForm form, PathText* placedName) {
  // The copy refuses paths that do not fit; a source it copied fits.
  PathText src(source);
  CopyError = CopyErr::None;
  PathText placed;
  if (!CopyFile(source, target, CopyKind::Move, form, &placed)) return false;
  if (placedName != nullptr) *placedName = placed;
  TraceStep("E ", src);
  if (DosDelete(src) != DosErr::None) {
    CopyError = CopyErr::SourceNotDeleted;
    // The file stays where it was; the copy this run just made goes again.
    TraceStep("E ", placed);
    DosDelete(placed);
    return false;
  }
  return true;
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
