// Text and file helpers used all over the gateway.
#include "gateway/helpers/helpers.h"

#include "platform/console.h"
#include "platform/services.h"

char UpperChar(char c) {
  switch (static_cast<uint8_t>(c)) {
    case 132: return static_cast<char>(142);  // ä
    case 148: return static_cast<char>(153);  // ö
    case 129: return static_cast<char>(154);  // ü
    default: return UpperAz(c);
  }
}

Str255 UpperText(StrRef text) {
  Str255 t;
  for (uint16_t i = 0; i < text.Len; ++i) t.Append(UpperChar(text[i]));
  return t;
}

bool StartsWithKey(StrRef line, StrRef key) {
  if (line.Len < key.Len) return false;
  for (uint16_t i = 0; i < key.Len; ++i)
    if (UpperChar(line[i]) != UpperChar(key[i])) return false;
  return true;
}

Str255 ValueAfterKey(StrRef line, StrRef key) { return Str255(line.Sub(key.Len)); }

namespace {

// Appends the decimal digits of the whole part of x (x >= 0) to digits,
// working in double only: the 16-bit builds have no 64-bit division.
void AppendWholeDigits(double x, Str255& digits) {
  double p = 1.0;
  int exponent = 0;
  // 1e308 is the largest power of ten a double holds.
  while (exponent < 308 && p * 10.0 <= x) {
    p *= 10.0;
    ++exponent;
  }
  for (int e = exponent; e >= 0; --e) {
    int d = 0;
    while (d < 9 && x >= p) {
      x -= p;
      ++d;
    }
    digits.Append(static_cast<char>('0' + d));
    p /= 10.0;
  }
}

}  // namespace

Str255 RealToText(double value, uint8_t width, uint8_t decimals) {
  bool negative = value < 0.0;
  double x = negative ? -value : value;
  for (int i = 0; i < decimals; ++i) x *= 10.0;
  x += 0.5;  // halves round up; the digits below take the whole part

  Str255 digits;
  AppendWholeDigits(x, digits);
  // At least one digit before the point.
  Str255 padded;
  for (int i = digits.Length(); i < decimals + 1; ++i) padded.Append('0');
  padded.Append(digits);

  bool allZero = true;
  for (uint16_t i = 0; i < padded.Length(); ++i)
    if (padded[i] != '0') allZero = false;

  Str255 number;
  if (negative && !allZero) number.Append('-');
  uint16_t whole = padded.Length() - decimals;
  number.Append(padded.Ref().Left(whole));
  if (decimals > 0) {
    number.Append('.');
    number.Append(padded.Ref().Sub(whole));
  }

  Str255 t;
  for (int i = number.Length(); i < width; ++i) t.Append(' ');
  t.Append(number);
  return t;
}

uint32_t ShareOf(uint32_t part, uint32_t whole, uint16_t scale, uint32_t& rest) {
  uint32_t result = part / whole * scale;
  uint32_t fraction = part % whole;
  // scale * fraction / whole by repeated addition: rest stays below
  // 2 * whole, which fits 32 bits.
  rest = 0;
  for (uint16_t i = 0; i < scale; ++i) {
    rest += fraction;
    if (rest >= whole) {
      rest -= whole;
      ++result;
    }
  }
  return result;
}

uint32_t RoundedShare(uint32_t part, uint32_t whole, uint16_t scale) {
  uint32_t rest;
  uint32_t result = ShareOf(part, whole, scale, rest);
  if (rest >= whole - rest) ++result;
  return result;
}

Text<5> TwoDigits(uint16_t number) {
  Text<5> t;
  if (number < 10) t.Append('0');
  t.Append(DecimalText(number));
  return t;
}

bool JoinPath(StrRef dir, StrRef name, PathText& path) {
  path = dir;
  path.Append(name);
  return dir.Len + name.Len <= PathText::Capacity;
}

bool FileExists(StrRef path) {
  FindData data;
  return DosFindFirst(path, Attr::AnyEntry, data) == DosErr::None;
}

void CheckNordik() {
  Str255 value;
  if (!DosGetEnv("NORDIK", value)) return;
  if (!SameText(value, "NORDIK_ENTWICKLERMODUS")) return;
  ConsoleWriteLine("Initializing EXTENDED-SYSTEM-MANAGEMENT");
}

bool IsDirectory(StrRef path) {
  FindData data;
  return DosFindFirst(path, Attr::Directory, data) == DosErr::None && (data.Attribute & Attr::Directory) != 0;
}

uint16_t MakeDirectory(StrRef path) {
  uint16_t code = DosMakeDir(path);
  if (code == DosErr::AccessDenied && IsDirectory(path)) return DosErr::None;
  return code;
}
