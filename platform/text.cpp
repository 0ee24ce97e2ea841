// The out-of-line work of the fixed-capacity texts.
#include "platform/text.h"

void TextAssignBytes(char* chars, uint8_t& len, uint16_t capacity, StrRef s) {
  // s may point into this text itself.
  uint16_t n = s.Len < capacity ? s.Len : capacity;
  // Copying upward suits a view of this same text: its bytes start at or after chars, so each is
  // read before it is written over.
  for (uint16_t i = 0; i < n; ++i) chars[i] = s.Ptr[i];
  len = static_cast<uint8_t>(n);
  chars[len] = 0;
}

void TextAppendBytes(char* chars, uint8_t& len, uint16_t capacity, StrRef s) {
  uint16_t i = 0;
  while (i < s.Len && len < capacity) chars[len++] = s.Ptr[i++];
  chars[len] = 0;
}

void TextPadBytes(char* chars, uint8_t& len, uint16_t capacity, uint16_t n, char c) {
  while (len < n && len < capacity) chars[len++] = c;
  chars[len] = 0;
}

Text<8> HexDigits(uint32_t v, uint8_t digits) {
  static const char Digit[] = "0123456789ABCDEF";
  Text<8> t;
  // At most 8 digits: 3 gives the shifts 8, 4 and 0, while 0 starts at -4 and leaves the text
  // empty.
  for (int shift = 4 * ((digits < 8 ? digits : 8) - 1); shift >= 0; shift -= 4)
    t.Append(Digit[(v >> shift) & 0xF]);
  return t;
}

SplitName SplitPath(StrRef path) {
  SplitName s;
  s.Dir = DirectoryPart(path);
  StrRef name = NamePart(path);
  int dot = FindChar(name, '.');
  uint16_t end = dot < 0 ? name.Len : static_cast<uint16_t>(dot);
  // "ARCHIVE.TAR.GZ" gives "ARCHIVE" and ".TAR"; the fixed capacities do the cutting.
  s.Name = name.Left(end);
  s.Ext = name.Sub(end);
  return s;
}
