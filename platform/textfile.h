// Text files with 128-byte buffers: lines written with CR LF, read up to
// CR, LF or CR LF; byte 26 or the physical end ends a file being read;
// lines of more than 255 characters give their first 255. An empty name
// means standard output.
#pragma once

#include <cstdint>

#include "platform/dos.h"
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
  uint8_t Buffer[TextBufferSize];
  PathText Name;
};

// Each returns the DOS error code (or 100 / 101 for a failed transfer),
// 0 on success; none of them ends the run.
uint16_t TextOpenRead(TextFile& f, StrRef name);
uint16_t TextCreate(TextFile& f, StrRef name);
// Opens an existing file for appending: a byte 26 in its last 128 bytes
// cuts the file there.
uint16_t TextAppend(TextFile& f, StrRef name);
uint16_t TextReadLine(TextFile& f, Text<255>& line);
bool TextEof(TextFile& f);
uint16_t TextWrite(TextFile& f, StrRef text);
uint16_t TextWriteLine(TextFile& f, StrRef text);  // text and CR LF
uint16_t TextFlush(TextFile& f);
// Writes out the buffer and closes; the file is closed even on failure.
uint16_t TextClose(TextFile& f);
bool TextIsOpen(const TextFile& f);
