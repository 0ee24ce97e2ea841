// Text and file helpers used all over the gateway.
#pragma once

#include <cstdint>

#include "platform/text.h"

// A literal as a text whose length is known when compiled: no count at run
// time (KOPPEL.EXE's code is near its segment's end).
template <uint16_t N>
constexpr StrRef Lit(const char (&s)[N]) {
  return StrRef(s, N - 1);
}
// Prefix test ignoring the case of a to z and of the three umlauts.
bool StartsWithKey(StrRef line, StrRef key);
// The characters of line after its first Length(key) characters, unchanged.
Str255 ValueAfterKey(StrRef line, StrRef key);
// a-z to A-Z, ä ö ü to Ä Ö Ü; nothing else changes.
Str255 UpperText(StrRef text);
char UpperChar(char c);
// Fixed-point decimal text, halves rounded up, right-aligned in width.
Str255 RealToText(double value, uint8_t width, uint8_t decimals);
// part * scale / whole in integer steps only, so that the DOS build needs
// neither a maths coprocessor nor 64-bit division; whole > 0, and
// part * scale need not fit 32 bits. ShareOf gives the whole part and the
// remainder; RoundedShare rounds halves up, as RealToText would show it
// with no decimals.
uint32_t ShareOf(uint32_t part, uint32_t whole, uint16_t scale, uint32_t& rest);
uint32_t RoundedShare(uint32_t part, uint32_t whole, uint16_t scale);
Text<5> TwoDigits(uint16_t number);
// Stores value in text; false when it did not fit, and then the text holds
// only its start, which is never to be used as a path.
template <int N>
bool StoreWhole(Text<N>& text, StrRef value) {
  text = value;
  return value.Len <= N;
}
// dir followed by name in path; false when the whole does not fit a path,
// and then nothing is to be done under the name.
bool JoinPath(StrRef dir, StrRef name, PathText& path);
// Any directory entry (Attr::AnyEntry) matching path, wildcards allowed.
bool FileExists(StrRef path);
// A directory, and not a file, at path.
bool IsDirectory(StrRef path);
// Makes a directory. DOS answers 5 both for an existing directory and for a
// name taken by a file; only the first counts as success (0).
uint16_t MakeDirectory(StrRef path);
// The NORDIK check made once at program start.
void CheckNordik();
