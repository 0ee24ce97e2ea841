// Fixed-capacity code page 437 texts. Every text the programs keep has a
// maximum length; assigning or appending past it cuts, never fails.
// The sources are UTF-8: a literal with other than ASCII characters is
// written "..."_cp437 (platform/cp437.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cp437.h"

constexpr uint16_t CStrLen(const char* z) {
  uint16_t n = 0;
  while (z[n] != 0) ++n;
  return n;
}

// A read-only view of bytes: what text operations take as arguments.
struct StrRef {
  const char* Ptr;
  uint16_t Len;
  constexpr StrRef() : Ptr(""), Len(0) {}
  constexpr StrRef(const char* p, uint16_t n) : Ptr(p), Len(n) {}
  constexpr StrRef(const char* z) : Ptr(z), Len(CStrLen(z)) {}
  constexpr char operator[](uint16_t i) const { return Ptr[i]; }
  constexpr bool Empty() const { return Len == 0; }
  constexpr char Last() const { return Len ? Ptr[Len - 1] : '\0'; }
  // Characters from..from+count-1, clipped to the view.
  constexpr StrRef Sub(uint16_t from, uint16_t count = 0xFFFF) const {
    if (from >= Len) return StrRef(Ptr + Len, 0);
    uint16_t rest = Len - from;
    return StrRef(Ptr + from, count < rest ? count : rest);
  }
  constexpr StrRef Left(uint16_t n) const { return Sub(0, n); }
};

constexpr bool SameText(StrRef a, StrRef b) {
  if (a.Len != b.Len) return false;
  for (uint16_t i = 0; i < a.Len; ++i)
    if (a.Ptr[i] != b.Ptr[i]) return false;
  return true;
}

constexpr bool EndsWith(StrRef s, StrRef tail) {
  return s.Len >= tail.Len && SameText(s.Sub(s.Len - tail.Len), tail);
}

// Position (0-based) of the first c in s, or -1.
constexpr int FindChar(StrRef s, char c) {
  for (uint16_t i = 0; i < s.Len; ++i)
    if (s.Ptr[i] == c) return i;
  return -1;
}

// Position (0-based) of the last c in s, or -1.
constexpr int FindLastChar(StrRef s, char c) {
  for (int i = s.Len - 1; i >= 0; --i)
    if (s.Ptr[i] == c) return i;
  return -1;
}

// The work of Text<N>, once for every capacity: kept out of line, since the
// real-mode program's code must fit one 64 KB segment.
void TextAssignBytes(char* chars, uint8_t& len, uint16_t capacity, StrRef s);
void TextAppendBytes(char* chars, uint8_t& len, uint16_t capacity, StrRef s);
void TextPadBytes(char* chars, uint8_t& len, uint16_t capacity, uint16_t n, char c);

// a to z in upper case; every other character as it is.
constexpr char UpperAz(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The one split of a path, for every phase and file operation: its name
// starts after the last "\", "/" or ":" (DOS takes all three), and what
// comes before is its directory part.
constexpr uint16_t NameStart(StrRef path) {
  uint16_t start = 0;
  for (uint16_t i = 0; i < path.Len; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') start = static_cast<uint16_t>(i + 1);
  return start;
}
constexpr StrRef DirectoryPart(StrRef path) { return path.Left(NameStart(path)); }
constexpr StrRef NamePart(StrRef path) { return path.Sub(NameStart(path)); }

template <int N>
struct Text {
  static_assert(N >= 1 && N <= 255, "texts hold at most 255 characters");
  uint8_t Len;
  char Chars[N + 1];  // kept NUL-terminated for the host backends

  Text() : Len(0) { Chars[0] = 0; }
  Text(StrRef s) { Assign(s); }
  Text(const char* z) { Assign(StrRef(z)); }

  static constexpr int Capacity = N;
  uint16_t Length() const { return Len; }
  bool Empty() const { return Len == 0; }
  char operator[](uint16_t i) const { return Chars[i]; }
  char& At(uint16_t i) { return Chars[i]; }
  char Last() const { return Len ? Chars[Len - 1] : '\0'; }
  const char* CStr() const { return Chars; }
  operator StrRef() const { return StrRef(Chars, Len); }
  StrRef Ref() const { return StrRef(Chars, Len); }

  void Clear() {
    Len = 0;
    Chars[0] = 0;
  }
  Text& Assign(StrRef s) {
    TextAssignBytes(Chars, Len, N, s);
    return *this;
  }
  Text& Append(StrRef s) {
    TextAppendBytes(Chars, Len, N, s);
    return *this;
  }
  Text& Append(char c) {
    TextAppendBytes(Chars, Len, N, StrRef(&c, 1));
    return *this;
  }
  Text& Append(const char* z) { return Append(StrRef(z)); }
  template <int M>
  Text& Append(const Text<M>& t) {
    return Append(t.Ref());
  }
  // Appends c until the text is n characters long (or full).
  Text& PadTo(uint16_t n, char c = ' ') {
    TextPadBytes(Chars, Len, N, n, c);
    return *this;
  }
  Text& Cut(uint16_t n) {
    if (n < Len) {
      Len = static_cast<uint8_t>(n);
      Chars[Len] = 0;
    }
    return *this;
  }
  Text& Set(uint16_t i, char c) {
    if (i < Len) Chars[i] = c;
    return *this;
  }
  template <int M>
  Text& operator=(const Text<M>& t) {
    return Assign(t.Ref());
  }
  Text& operator=(StrRef s) { return Assign(s); }
  Text& operator=(const char* z) { return Assign(StrRef(z)); }
  Text& operator+=(StrRef s) { return Append(s); }
  Text& operator+=(const char* z) { return Append(StrRef(z)); }
  Text& operator+=(char c) { return Append(c); }
  template <int M>
  Text& operator+=(const Text<M>& t) {
    return Append(t.Ref());
  }
};

template <int N, int M>
bool operator==(const Text<N>& a, const Text<M>& b) {
  return SameText(a.Ref(), b.Ref());
}
template <int N>
bool operator==(const Text<N>& a, const char* z) {
  return SameText(a.Ref(), StrRef(z));
}

using Str255 = Text<255>;
using PathText = Text<79>;  // every stored path is held to 79 characters

// The last digits hexadecimal digits of v (at most 8), upper case, leading
// zeros kept; by shifts, so the 16-bit builds need no division.
Text<8> HexDigits(uint32_t v, uint8_t digits);

// A path split as DOS reads a name: the directory part (a view of path),
// the name up to its first "." cut to 8 characters, and from that "." on
// the extension cut to 4, so that an 8.3 name is kept as it is.
struct SplitName {
  StrRef Dir;
  Text<8> Name;
  Text<4> Ext;
};
SplitName SplitPath(StrRef path);

// Decimal text of a signed 32-bit value, no blanks, "-" for negatives.
// Written without 64-bit arithmetic so the 16-bit builds need no helpers.
inline Text<11> DecimalText(int32_t v) {
  char buf[12];
  int n = 0;
  uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10u);
    u /= 10u;
  } while (u != 0);
  Text<11> t;
  if (v < 0) t.Append('-');
  while (n > 0) t.Append(buf[--n]);
  return t;
}

// Right-aligned in a field of width blanks (wider numbers take the room).
inline Text<16> DecimalField(int32_t v, uint8_t width) {
  Text<11> d = DecimalText(v);
  Text<16> t;
  for (int i = d.Length(); i < width; ++i) t.Append(' ');
  t.Append(d);
  return t;
}

inline void FillBytes(void* p, uint8_t v, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = v;
}
inline void CopyBytes(void* d, const void* s, size_t n) {
  uint8_t* db = static_cast<uint8_t*>(d);
  const uint8_t* sb = static_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n; ++i) db[i] = sb[i];
}
