// The bytes a code page 437 character reaches standard output as, and what
// a typed byte of the locale's upper half is: UTF-8 where the locale's
// character set is UTF-8; elsewhere the frame and the bar in ASCII, every
// other character in the locale's own single byte where it has one, else
// an ASCII stand-in. One cell, one byte there, so the columns stay. Not for
// the programs' code.
#pragma once

#include <cstdint>

namespace PosixScreen {

struct GlyphCodes {
  char Bytes[256][4];
  uint8_t Len[256];
  bool Utf8;
  int16_t FromByte[128];  // byte 80h..FFh typed: code page 437 code, -1: none
};

// What output and keys use; UTF-8 until GlyphsFromLocale. Read by signal
// handlers too.
const GlyphCodes& Glyphs();
// The character set of LC_CTYPE as the environment sets it (LC_ALL,
// LC_CTYPE, LANG); a locale that is not installed counts by its name's
// character set part, none as the C locale.
void GlyphsFromLocale();
void GlyphsUtf8();

}  // namespace PosixScreen
