// The file copy with its status line and progress bar.
#include "gateway/fileops/fileops.h"

#include "gateway/fileops/screen.h"
#include "gateway/fileops/trace.h"
#include "gateway/helpers.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace {

constexpr uint16_t CopyBlockSize = 2048;
uint8_t CopyBuffer[CopyBlockSize];

// Covers the 40 characters of the last status line.
constexpr char ClosingStatus[] = "Status: Scannvorgang läuft              ";
static_assert(CStrLen(ClosingStatus) == 40, "the closing status covers the status line");

constexpr char FullCell[] = "█";
constexpr char EmptyCell[] = "░";

// The name and extension of a path, each cut to its DOS length.
void SplitName(StrRef path, Text<8>& name, Text<4>& ext) {
  int start = 0;
  for (uint16_t i = 0; i < path.Len; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') start = i + 1;
  StrRef file = path.Sub(start);
  int dot = FindLastChar(file, '.');
  if (dot < 0) {
    name = file;
    ext.Clear();
  } else {
    name = file.Left(dot);
    ext = file.Sub(dot);
  }
}

// Appends the percentage done (3 columns, halves up) and the closing words.
void AppendPercentage(Str255& line, int32_t done, int32_t size) {
  if (size > 0) {
    uint32_t part = done < 0 ? 0u : static_cast<uint32_t>(done);
    line.Append(DecimalField(static_cast<int32_t>(RoundedShare(part, static_cast<uint32_t>(size), 100)), 3));
  } else {
    line.Append("100");  // an empty file is done as soon as it is opened
  }
  line.Append("% bearbeitet.");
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
  const StrRef full(FullCell);
  const StrRef empty(EmptyCell);
  for (uint16_t i = 0; i < width; ++i)
    WriteAt(static_cast<uint8_t>(column + i), row, i < filled ? full : empty);
}

bool CopyFile(StrRef source, StrRef target) {
  PathText src(source);
  PathText tgt(target);
  CopyError = CopyErr::None;

  TraceStep("O ", src);
  FileHandle in;
  if (DosOpen(src, OpenMode::ReadWrite, in) != DosErr::None) {
    CopyError = CopyErr::SourceNotOpened;
    return false;
  }

  FileStamp stamp;
  FillBytes(&stamp, 0, sizeof stamp);
  SetDosError(static_cast<int16_t>(DosGetFileStamp(in, stamp)));
  int32_t size = 0;
  int32_t position = 0;
  uint16_t code = DosSeek(in, 0, SeekFrom::End, size);
  if (code == DosErr::None) code = DosSeek(in, 0, SeekFrom::Start, position);
  if (code != DosErr::None) RunError(code);

  Str255 expanded;
  if (DosFullPath(tgt, expanded) != DosErr::None) expanded = tgt;
  PathText full(expanded);

  // Strictly more room than the file needs; an existing target still counts
  // as occupied.
  int32_t freeSpace = DosFreeSpace(full);
  if (freeSpace <= size) {
    CopyError = CopyErr::NoSpace;
    DosClose(in);
    return false;
  }

  TraceStep("C ", full);
  FileHandle out;
  if (DosCreate(full, out) != DosErr::None) {
    CopyError = CopyErr::TargetNotCreated;
    DosClose(in);
    return false;
  }

  Text<8> name;
  Text<4> ext;
  SplitName(src, name, ext);
  // "Status: " and the 13-character name field stay for the whole copy.
  Str255 status("Status: ");
  {
    Text<25> field(name);
    field.Append(ext);
    field.PadTo(13);
    status.Append(field.Ref().Left(13));
  }
  status.Append(" - ");
  const uint16_t statusHead = status.Length();

  const uint8_t cursorX = WhereX();
  const uint8_t cursorY = WhereY();
  SetWholeScreenWindow();

  int32_t done = 0;
  bool failed = false;
  uint16_t got;
  uint16_t written;
  do {
    TraceStep("R ", src);
    got = 0;
    if (DosRead(in, CopyBuffer, CopyBlockSize, got) != DosErr::None) {
      failed = true;
      got = 0;
    }
    TraceStep("W ", full);
    written = 0;
    if (got > 0 && DosWrite(out, CopyBuffer, got, written) != DosErr::None) failed = true;
    if (written != got) failed = true;
    done += written;

    status.Cut(statusHead);
    AppendPercentage(status, done, size);
    WriteAt(Place::StatusColumn, Place::StatusRow, status);
    if (size > 0)
      DrawProgressBar(Place::BarColumn, Place::BarRow, Place::BarWidth, done, size);
    else
      DrawProgressBar(Place::BarColumn, Place::BarRow, Place::BarWidth, 1, 1);
  } while (got > 0 && written == got && !failed);

  WriteAt(Place::StatusColumn, Place::StatusRow, ClosingStatus);
  DrawProgressBar(Place::BarColumn, Place::BarRow, Place::BarWidth, 0, 1);

  SetLogWindow();
  GotoXY(cursorX, cursorY);

  TraceStep("T ", full);
  SetDosError(static_cast<int16_t>(DosSetFileStamp(out, stamp)));

  if (failed) {
    DosClose(out);
    DosClose(in);
    // A half-written packet must not be left where a peer may pick it up.
    TraceStep("E ", full);
    DosDelete(full);
    return false;
  }

  TraceStep("D ", full);
  if (DosClose(out) != DosErr::None) {
    DosClose(in);
    return false;
  }
  TraceStep("D ", src);
  return DosClose(in) == DosErr::None;
}
