// The choice of a free name at a target.
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
uint8_t HexValue(char c) { return IsDigit(c) ? c - '0' : c - 'A' + 10; }


// Every name of a FAT directory fits below this many candidates.
constexpr uint32_t MaxPacketCandidates = 0x10000;

// Whether prefix + name is taken; a name that does not fit a path after
// prefix counts as taken, and fits tells it apart: it is never used.
bool Taken(StrRef prefix, StrRef name, bool& fits) {
  PathText path;
  fits = JoinPath(prefix, name, path);
  return !fits || FileExists(path) || NameStaged(path);
}

}  // namespace

bool FreeName(StrRef prefix, StrRef name, NameForm form, Text<12>& result) {
  result = name;
  bool fits;
  if (!Taken(prefix, name, fits)) return true;
  if (!fits) return false;

  if (form == NameForm::BundleDigit || form == NameForm::BundleLetter) {
    const char first = form == NameForm::BundleDigit ? '0' : 'A';
    const uint8_t size = form == NameForm::BundleDigit ? 10 : 26;
    char own = name.Last();
    uint8_t start = (own >= first && own < first + size) ? own - first : size - 1;
    for (uint8_t k = 1; k < size; ++k) {
      uint8_t index = start + k;
      if (index >= size) index -= size;
      result = name;
      result.Set(result.Length() - 1, static_cast<char>(first + index));
      if (!Taken(prefix, result, fits)) return true;
      if (!fits) break;
    }
    result = name;
    return false;
  }

  if (form == NameForm::Packet) {
    StrRef part = name.Left(name.Len - 4);  // without ".PKT"
    bool hex = part.Len == 8;
    uint32_t value = 0;
    for (uint16_t i = 0; hex && i < part.Len; ++i) {
      if (!IsHexDigit(part[i])) hex = false;
      else value = (value << 4) | HexValue(part[i]);
    }
    for (uint32_t k = hex ? 1 : 0; k < MaxPacketCandidates; ++k) {
      if (hex) {
        result = HexDigits(value + k, 8);
      } else {
        result = part.Left(4);
        result.Append(HexDigits(k, 4));
      }
      result.Append(".PKT");
      if (!Taken(prefix, result, fits)) return true;
      if (!fits) break;
    }
    result = name;
    return false;
  }

  return false;
}
