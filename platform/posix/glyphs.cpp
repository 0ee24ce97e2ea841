// What each code page 437 character is sent as, for the character set of
// the locale. The locale is only looked at, never set for the process: the
// rest of the backend stays in the C locale it was written for.
#include "platform/posix/glyphs.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <climits>

#include "platform/posix/cp437.h"

namespace PosixScreen {

namespace {

GlyphCodes Codes;
bool CodesReady = false;

// Frame, shades and blocks (B0h..DFh) where the locale cannot be trusted
// with them, by the line's direction.
constexpr char FrameAscii[] =
    ".:#|++++++|+++++++++-++++++++-+++++++++++++#####";
// An ASCII stand-in for the rest, one character each: letters as their
// base letter, the rest by its look, '_' for '?' where nothing is near.
constexpr char LowerAscii[] = " ______*_o_____*><|!__-|^v><+-^v";
constexpr char UpperAscii[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--__!<>";
constexpr char TopAscii[] = "asGpSsutFOOd_fe_=_><__/~o.._n2# ";
static_assert(sizeof FrameAscii == 49 && sizeof LowerAscii == 33 && sizeof UpperAscii == 49 &&
              sizeof TopAscii == 33);

char AsciiFrom(const char* table, int index) { return table[index] == '_' ? '?' : table[index]; }

char AsciiFor(int code) {
  if (code < 0x20) return AsciiFrom(LowerAscii, code);
  if (code == 0x7F) return '?';
  if (code < 0x80) return static_cast<char>(code);
  if (code < 0xB0) return AsciiFrom(UpperAscii, code - 0x80);
  if (code < 0xE0) return FrameAscii[code - 0xB0];
  return AsciiFrom(TopAscii, code - 0xE0);
}

bool IsFrame(int code) { return code >= 0xB0 && code < 0xE0; }

bool SameNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// "de_DE.UTF-8@euro" and "C.utf8" are UTF-8, by the part after the dot.
bool NamedUtf8() {
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  if (!name) return false;
  const char* dot = strchr(name, '.');
  if (!dot) return false;
  const char* set = dot + 1;
  const char* at = strchr(set, '@');
  size_t n = at ? static_cast<size_t>(at - set) : strlen(set);
  return (n == 5 && SameNoCase(set, "utf-8", 5)) || (n == 4 && SameNoCase(set, "utf8", 4));
}

void Put(int code, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) Codes.Bytes[code][i] = bytes[i];
  Codes.Len[code] = static_cast<uint8_t>(n);
}

}  // namespace

void GlyphsUtf8() {
  for (int code = 0; code < 256; ++code) {
    char buf[4];
    Put(code, buf, Cp437::EncodeUtf8(Cp437::Glyph(static_cast<uint8_t>(code)), buf));
  }
  for (auto& k : Codes.FromByte) k = -1;
  Codes.Utf8 = true;
  CodesReady = true;
}

void GlyphsFromLocale() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  bool utf8 = loc ? strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0 : NamedUtf8();
  if (utf8) {
    if (loc) freelocale(loc);
    GlyphsUtf8();
    return;
  }
  locale_t before = loc ? uselocale(loc) : static_cast<locale_t>(nullptr);
  for (auto& k : Codes.FromByte) k = -1;
  for (int code = 0; code < 256; ++code) {
    char32_t glyph = Cp437::Glyph(static_cast<uint8_t>(code));
    char one = AsciiFor(code);
    if (glyph < 0x80 || IsFrame(code)) {
      Put(code, &one, 1);
      continue;
    }
    char mb[MB_LEN_MAX];
    mbstate_t state = {};
    size_t n = loc ? wcrtomb(mb, static_cast<wchar_t>(glyph), &state) : static_cast<size_t>(-1);
    // More than one byte would be more than one column in such a set.
    if (n == 1) {
      Put(code, mb, 1);
      uint8_t b = static_cast<uint8_t>(mb[0]);
      // Typed, a control code's graphic form is no key.
      if (b >= 0x80 && code >= 0x80 && Codes.FromByte[b - 0x80] < 0) Codes.FromByte[b - 0x80] = static_cast<int16_t>(code);
    } else {
      Put(code, &one, 1);
    }
  }
  if (loc) {
    uselocale(before);
    freelocale(loc);
  }
  Codes.Utf8 = false;
  CodesReady = true;
}

const GlyphCodes& Glyphs() {
  if (!CodesReady) GlyphsUtf8();
  return Codes;
}

}  // namespace PosixScreen
