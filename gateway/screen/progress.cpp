// A copy's status line and progress bar.
#include "gateway/screen/screen.h"

#include "gateway/helpers/helpers.h"
#include "gateway/helpers/texts.h"
#include "platform/console.h"

namespace {

constexpr auto& FullCell = "█"_cp437;
constexpr auto& EmptyCell = "░"_cp437;

// Appends the percentage done (3 columns, halves up) and the closing words.
void AppendPercentage(Str255& line, int32_t done, int32_t size) {
  if (size > 0) {
    uint32_t part = done < 0 ? 0u : static_cast<uint32_t>(done);
    line.Append(DecimalField(static_cast<int32_t>(RoundedShare(part, static_cast<uint32_t>(size), 100)), 3));
  } else {
    line.Append("100");  // an empty file is done as soon as it is opened
  }
  line.Append(Texts->Done);
}

}  // namespace

void DrawProgressBar(uint8_t column, uint8_t row, uint8_t width, int32_t done, int32_t total) {
  // The integer part of width * done / total.
  uint16_t filled = 0;
  if (total > 0 && done > 0) {
    if (done >= total) {
      filled = width;
    } else {
      uint32_t rest;
      filled = static_cast<uint16_t>(
          ShareOf(static_cast<uint32_t>(done), static_cast<uint32_t>(total), width, rest));
    }
  }
  // The cells as one text: one write and one flush for the whole bar.
  const StrRef full(FullCell);
  const StrRef empty(EmptyCell);
  Str255 bar;
  for (uint16_t i = 0; i < width; ++i) bar.Append(i < filled ? full : empty);
  WriteAt(column, row, bar);
}

void BeginCopyProgress(CopyProgress& progress, StrRef source) {
  // "Status: " and the 13-character name field stay for the whole copy.
  progress.Status.Clear();
  progress.Status.Append("Status: ");
  {
    SplitName parts = SplitPath(source);
    Text<25> field(parts.Name);
    field.Append(parts.Ext);
    field.PadTo(13);
    progress.Status.Append(field.Ref().Left(13));
  }
  progress.Status.Append(" - ");
  progress.StatusHead = progress.Status.Length();

  progress.CursorX = WhereX();
  progress.CursorY = WhereY();
  SetWholeScreenWindow();
}

namespace {

// The progress a copy last reached, drawn when the console catches up.
CopyProgress* Shown = nullptr;
int32_t ShownDone = 0;
int32_t ShownSize = 0;

// The whole status line and bar: a later drawing covers an earlier one.
void DrawCopyProgress() {
  CopyProgress& progress = *Shown;
  progress.Status.Cut(progress.StatusHead);
  AppendPercentage(progress.Status, ShownDone, ShownSize);
  WriteAt(Place::StatusColumn, Place::StatusRow, progress.Status);
  if (ShownSize > 0)
    DrawProgressBar(Place::BarColumn, Place::BarRow, Place::BarWidth, ShownDone, ShownSize);
  else
    DrawProgressBar(Place::BarColumn, Place::BarRow, Place::BarWidth, 1, 1);
}

}  // namespace

// Where the screen is seen only at the end, a block's progress waits for
// the next output, which the closing status and bar cover.
void ShowCopyProgress(CopyProgress& progress, int32_t done, int32_t size) {
  Shown = &progress;
  ShownDone = done;
  ShownSize = size;
  ConsoleDefer(DrawCopyProgress);
}

void EndCopyProgress(const CopyProgress& progress) {
  ConsoleForget();
  // Covers the 40 characters of the last status line.
  WriteAt(Place::StatusColumn, Place::StatusRow, Texts->Scanning);
  DrawProgressBar(Place::BarColumn, Place::BarRow, Place::BarWidth, 0, 1);

  SetLogWindow();
  GotoXY(progress.CursorX, progress.CursorY);
}
