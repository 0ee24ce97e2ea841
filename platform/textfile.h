// Text files with 128-byte buffers: lines written with CR LF, read up to
// CR, LF or CR LF; byte 26 or the physical end ends a file being read;
// lines of more than 255 characters give their first 255. An empty name
// means standard output.
#pragma once

#include <cstdint>

#include "platform/services.h"
#include "platform/text.h"

constexpr uint16_t TextBufferSize = 128;

enum class TextMode : uint8_t { Closed, Input, Output };

struct TextFile {
  FileHandle Handle;
  TextMode Mode;
  bool IsStdOut;      // empty name: standard output
  bool AtEof;
  uint16_t BufPos;
  uint16_t BufEnd;
  // An append writes over a byte 26 and what follows it and cuts the file
  // only at its close, where it ends short of this old length (-1: none);
  // so a failed first write leaves the file as it was.
  int32_t CutAtClose;
  uint8_t Buffer[TextBufferSize];
  PathText Name;
};

// Each returns the DOS error code (or 100 / 101 for a failed transfer),
// 0 on success; none of them ends the run. A name longer than a path's 79
// characters is never opened cut: DOS's error 3.
uint16_t TextOpenRead(TextFile& f, StrRef name);
uint16_t TextCreate(TextFile& f, StrRef name);
// Opens an existing file for appending: a byte 26 in its last 128 bytes
// cuts the file there.
uint16_t TextAppend(TextFile& f, StrRef name);

// Where an append to an existing file starts and what it replaces: the
// file's length, the position of a byte 26 in its last 128 bytes (else the
// length), and those last bytes, so that the append can be undone.
struct AppendPoint {
  int32_t Length;
  int32_t CutAt;
  uint8_t TailLen;
  uint8_t Tail[TextBufferSize];
};
// TextAppend in two steps, so that the caller can write down how to undo the
// append before anything changes: the first opens and looks, the second makes
// the file ready for writing at the cut.
uint16_t TextAppendOpen(TextFile& f, StrRef name, AppendPoint& at);
uint16_t TextAppendStart(TextFile& f, const AppendPoint& at);
// Closes a file opened by TextAppendOpen that is not to be written after all.
void TextAppendCancel(TextFile& f);
// Writes text and CR LF and makes it reach the disk at once; when that fails
// the file is cut back to where the line began, so that no part of it stays.
// Only for files opened for output from their start or end.
uint16_t TextWriteWholeLine(TextFile& f, StrRef text);
uint16_t TextReadLine(TextFile& f, Text<255>& line);
bool TextEof(TextFile& f);
uint16_t TextWrite(TextFile& f, StrRef text);
uint16_t TextWriteLine(TextFile& f, StrRef text);  // text and CR LF
uint16_t TextFlush(TextFile& f);
// Writes out the buffer and closes; the file is closed even on failure.
uint16_t TextClose(TextFile& f);
bool TextIsOpen(const TextFile& f);
