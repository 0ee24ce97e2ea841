// Buffered text files: 128 bytes per file, lines written with CR LF, read
// up to CR, LF or CR LF, byte 26 as the end of a file being read.
#include "platform/textfile.h"

#include "platform/console.h"

namespace {

constexpr uint8_t Cr = 13;
constexpr uint8_t Lf = 10;
constexpr uint8_t CtrlZ = 26;

// The Pascal runtime's codes for a file in the wrong state.
constexpr uint16_t FileNotOpen = 103;
constexpr uint16_t NotOpenForInput = 104;
constexpr uint16_t NotOpenForOutput = 105;

void Reset(TextFile& f, StrRef name, TextMode mode) {
  f.Handle = -1;
  f.Mode = mode;
  f.IsStdOut = false;
  f.AtEof = false;
  f.BufPos = 0;
  f.BufEnd = 0;
  f.CutAtClose = -1;
  f.Name = name;
}

bool ToScreen(const TextFile& f) { return f.IsStdOut && DosHandleIsScreen(StdOutHandle); }

// A name longer than the file's text would be used cut: DOS's answer for a
// path too long.
bool TooLong(StrRef name) { return name.Len > PathText::Capacity; }

// Writes out what the buffer holds; the buffer is empty afterwards even
// when the disk refused it, so a later close does not repeat the failure.
uint16_t WriteBuffer(TextFile& f) {
  uint16_t count = f.BufPos;
  f.BufPos = 0;
  if (count == 0) return 0;
  if (ToScreen(f)) {
    ConsoleWrite(StrRef(reinterpret_cast<const char*>(f.Buffer), count));
    ConsoleFlush();
    return 0;
  }
  uint16_t written = 0;
  uint16_t code = DosWrite(f.Handle, f.Buffer, count, written);
  if (code != 0) return code;
  return written == count ? 0 : DosErr::DiskWrite;
}

uint16_t CheckOutput(const TextFile& f) {
  if (f.Mode == TextMode::Output) return 0;
  return f.Mode == TextMode::Input ? NotOpenForOutput : FileNotOpen;
}

uint16_t PutBytes(TextFile& f, const char* p, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) {
    f.Buffer[f.BufPos++] = static_cast<uint8_t>(p[i]);
    if (f.BufPos == TextBufferSize) {
      uint16_t code = WriteBuffer(f);
      if (code != 0) return code;
    }
  }
  return 0;
}

// Standard output is written out after every write, so that what the
// program prints keeps its order with everything else that reaches it.
uint16_t EndOfWrite(TextFile& f, uint16_t code) {
  if (code == 0 && f.IsStdOut) code = WriteBuffer(f);
  return code;
}

// Makes the next byte available in the buffer; false at the physical end
// or on a failed read (code set).
bool Fill(TextFile& f, uint16_t& code) {
  code = 0;
  if (f.BufPos < f.BufEnd) return true;
  if (f.AtEof) return false;
  uint16_t got = 0;
  code = DosRead(f.Handle, f.Buffer, TextBufferSize, got);
  f.BufPos = 0;
  f.BufEnd = code == 0 ? got : 0;
  if (f.BufEnd == 0) {
    f.AtEof = true;
    return false;
  }
  return true;
}

uint16_t OpenStdOut(TextFile& f) {
  Reset(f, StrRef(), TextMode::Output);
  f.Handle = StdOutHandle;
  f.IsStdOut = true;
  return 0;
}

}  // namespace

uint16_t TextOpenRead(TextFile& f, StrRef name) {
  Reset(f, name, TextMode::Closed);
  if (TooLong(name)) return DosErr::PathNotFound;
  FileHandle h;
  uint16_t code = DosOpen(f.Name, OpenMode::Read, h);
  if (code != 0) return code;
  f.Handle = h;
  f.Mode = TextMode::Input;
  return 0;
}

uint16_t TextCreate(TextFile& f, StrRef name) {
  if (name.Empty()) return OpenStdOut(f);
  Reset(f, name, TextMode::Closed);
  if (TooLong(name)) return DosErr::PathNotFound;
  FileHandle h;
  uint16_t code = DosCreate(f.Name, h);
  if (code != 0) return code;
  f.Handle = h;
  f.Mode = TextMode::Output;
  return 0;
}

uint16_t TextAppendOpen(TextFile& f, StrRef name, AppendPoint& at) {
  at.Length = 0;
  at.CutAt = 0;
  at.TailLen = 0;
  Reset(f, name, TextMode::Closed);
  if (TooLong(name)) return DosErr::PathNotFound;
  FileHandle h;
  uint16_t code = DosOpen(f.Name, OpenMode::ReadWrite, h);
  if (code != 0) return code;
  // A file written by a DOS program may end in a byte 26; the new text
  // goes in its place. Only the last 128 bytes are searched.
  int32_t size = 0;
  code = DosSeek(h, 0, SeekFrom::End, size);
  int32_t start = size > TextBufferSize ? size - TextBufferSize : 0;
  int32_t pos = 0;
  uint16_t got = 0;
  if (code == 0) code = DosSeek(h, start, SeekFrom::Start, pos);
  if (code == 0) code = DosRead(h, at.Tail, TextBufferSize, got);
  if (code != 0) {
    DosClose(h);
    return code;
  }
  uint16_t i = 0;
  while (i < got && at.Tail[i] != CtrlZ) ++i;
  at.Length = start + got;
  at.CutAt = start + i;
  at.TailLen = static_cast<uint8_t>(got);
  f.Handle = h;
  return 0;
}

uint16_t TextAppendStart(TextFile& f, const AppendPoint& at) {
  int32_t pos = 0;
  uint16_t code = DosSeek(f.Handle, at.CutAt, SeekFrom::Start, pos);
  if (at.CutAt < at.Length) f.CutAtClose = at.Length;
  if (code != 0) {
    DosClose(f.Handle);
    f.Handle = -1;
    return code;
  }
  f.Mode = TextMode::Output;
  return 0;
}

void TextAppendCancel(TextFile& f) {
  if (f.Mode != TextMode::Closed || f.Handle < 0) return;
  DosClose(f.Handle);
  f.Handle = -1;
}

uint16_t TextAppend(TextFile& f, StrRef name) {
  if (name.Empty()) return OpenStdOut(f);
  AppendPoint at;
  uint16_t code = TextAppendOpen(f, name, at);
  return code != 0 ? code : TextAppendStart(f, at);
}

uint16_t TextReadLine(TextFile& f, Text<255>& line) {
  line.Clear();
  if (f.Mode != TextMode::Input) return f.Mode == TextMode::Output ? NotOpenForInput : FileNotOpen;
  uint16_t code = 0;
  while (Fill(f, code)) {
    uint8_t b = f.Buffer[f.BufPos];
    if (b == CtrlZ) return 0;  // stays unread: the file ends here
    ++f.BufPos;
    if (b == Lf) return 0;
    if (b == Cr) {
      if (Fill(f, code) && f.Buffer[f.BufPos] == Lf) ++f.BufPos;
      return code;
    }
    line.Append(static_cast<char>(b));  // past 255 the rest is dropped
  }
  return code;
}

bool TextEof(TextFile& f) {
  if (f.Mode != TextMode::Input) return true;
  uint16_t code = 0;
  if (!Fill(f, code)) return true;
  return f.Buffer[f.BufPos] == CtrlZ;
}

uint16_t TextWrite(TextFile& f, StrRef text) {
  uint16_t code = CheckOutput(f);
  if (code != 0) return code;
  return EndOfWrite(f, PutBytes(f, text.Ptr, text.Len));
}

uint16_t TextWriteLine(TextFile& f, StrRef text) {
  uint16_t code = CheckOutput(f);
  if (code != 0) return code;
  code = PutBytes(f, text.Ptr, text.Len);
  if (code == 0) code = PutBytes(f, "\r\n", 2);
  return EndOfWrite(f, code);
}

uint16_t TextWriteWholeLine(TextFile& f, StrRef text) {
  uint16_t code = CheckOutput(f);
  if (code != 0) return code;
  if (f.IsStdOut) return TextWriteLine(f, text);
  code = WriteBuffer(f);
  if (code != 0) return code;
  int32_t start = 0;
  code = DosSeek(f.Handle, 0, SeekFrom::Current, start);
  if (code != 0) return code;
  code = PutBytes(f, text.Ptr, text.Len);
  if (code == 0) code = PutBytes(f, "\r\n", 2);
  if (code == 0) code = WriteBuffer(f);
  if (code != 0) {
    f.BufPos = 0;
    int32_t pos = 0;
    if (DosSeek(f.Handle, start, SeekFrom::Start, pos) == 0) DosTruncate(f.Handle);
  }
  return code;
}

uint16_t TextFlush(TextFile& f) {
  if (f.Mode == TextMode::Closed) return FileNotOpen;
  if (f.Mode != TextMode::Output) return 0;
  return WriteBuffer(f);
}

uint16_t TextClose(TextFile& f) {
  if (f.Mode == TextMode::Closed) return FileNotOpen;
  uint16_t code = f.Mode == TextMode::Output ? WriteBuffer(f) : 0;
  if (code == 0 && f.CutAtClose >= 0) {
    int32_t pos = 0;
    code = DosSeek(f.Handle, 0, SeekFrom::Current, pos);
    if (code == 0 && pos < f.CutAtClose) code = DosTruncate(f.Handle);
  }
  f.CutAtClose = -1;
  // Standard output stays open for whatever else the program writes.
  if (!f.IsStdOut) {
    uint16_t closed = DosClose(f.Handle);
    if (code == 0) code = closed;
  }
  f.Mode = TextMode::Closed;
  f.AtEof = false;
  f.BufPos = 0;
  f.BufEnd = 0;
  return code;
}

bool TextIsOpen(const TextFile& f) { return f.Mode != TextMode::Closed; }
