#include "platform/pathtext.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

uint8_t PathDrive(StrRef path, uint8_t defaultDrive, StrRef& rest) {
  if (path.Len >= 2 && path[1] == ':') {
    rest = path.Sub(2);
    char letter = UpperAz(path[0]);
    return letter >= 'A' && letter <= 'Z' ? static_cast<uint8_t>(letter - 'A') : 0xFF;
  }
  rest = path;
  return defaultDrive;
}

void ExpandPathText(uint8_t drive, StrRef currentDir, StrRef rest, Text<255>& full) {
  Text<255> joined;
  if (rest.Empty() || !IsSeparator(rest[0])) {
    joined += '\\';
    joined += currentDir;
    if (!rest.Empty()) joined += '\\';
  }
  joined += rest;

  full.Clear();
  full += static_cast<char>('A' + drive);
  full += ':';
  const uint16_t rootEnd = full.Length();
  uint16_t i = 0;
  bool trailing = false;
  while (i < joined.Length()) {
    while (i < joined.Length() && IsSeparator(joined[i])) ++i;
    if (i >= joined.Length()) {
      trailing = true;
      break;
    }
    uint16_t start = i;
    while (i < joined.Length() && !IsSeparator(joined[i])) ++i;
    StrRef comp = joined.Ref().Sub(start, i - start);
    if (comp.Len == 1 && comp[0] == '.') continue;
    if (comp.Len == 2 && comp[0] == '.' && comp[1] == '.') {
      while (full.Length() > rootEnd && full.Last() != '\\') full.Cut(full.Length() - 1);
      if (full.Length() > rootEnd) full.Cut(full.Length() - 1);
      continue;
    }
    full += '\\';
    for (uint16_t k = 0; k < comp.Len; ++k) full += UpperAz(comp[k]);
  }
  if (full.Length() == rootEnd || trailing) full += '\\';
}
