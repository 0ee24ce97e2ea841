// Names the three phases share: path splitting, the kinds of mail files
// told by their endings, and the choice of a free name at a target.
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/fileops/trace.h"
#include "gateway/helpers.h"
#include "gateway/transfer/transfer.h"
#include "platform/dos.h"

SplitName SplitPath(StrRef path) {
  SplitName s;
  int dirEnd = 0;
  for (uint16_t i = 0; i < path.Len; ++i)
    if (path[i] == '\\' || path[i] == ':') dirEnd = i + 1;
  s.Dir = path.Left(static_cast<uint16_t>(dirEnd));
  StrRef rest = path.Sub(static_cast<uint16_t>(dirEnd));
  int dot = FindChar(rest, '.');
  if (dot < 0) {
    s.Name = rest;
  } else {
    s.Name = rest.Left(static_cast<uint16_t>(dot));
    s.Ext = rest.Sub(static_cast<uint16_t>(dot));
  }
  return s;
}

bool EndsWithDayCode(StrRef path) {
  static const char* const days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  if (path.Len < 4 || path[path.Len - 4] != '.') return false;
  StrRef day = path.Sub(path.Len - 3, 2);
  for (const char* d : days)
    if (SameText(day, StrRef(d, 2))) return true;
  return false;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

uint8_t HexValue(char c) { return IsDigit(c) ? c - '0' : c - 'A' + 10; }

// Eight hexadecimal digits of v (by shifts: no 32-bit division).
Text<8> Hex8(uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  Text<8> t;
  for (int shift = 28; shift >= 0; shift -= 4) t.Append(digits[(v >> shift) & 0xF]);
  return t;
}

// Every name of a FAT directory fits below this many candidates.
constexpr uint32_t MaxPacketCandidates = 0x10000;

bool Taken(StrRef prefix, StrRef name) {
  PathText path = prefix;
  path.Append(name);
  return FileExists(path);
}

}  // namespace

bool IsInboundBundle(StrRef name) {
  return EndsWithDayCode(name) && (IsDigit(name.Last()) || IsLetter(name.Last()));
}

bool IsPacketName(StrRef name) { return EndsWith(name, ".PKT"); }

NameForm MailNameForm(StrRef name) {
  if (IsPacketName(name)) return NameForm::Packet;
  if (IsInboundBundle(name)) return IsDigit(name.Last()) ? NameForm::BundleDigit : NameForm::BundleLetter;
  return NameForm::Fixed;
}

bool FreeName(StrRef prefix, StrRef name, NameForm form, Text<12>& result) {
  result = name;
  if (!Taken(prefix, name)) return true;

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
      if (!Taken(prefix, result)) return true;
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
        result = Hex8(value + k);
      } else {
        result = part.Left(4);
        result.Append(Hex8(k).Ref().Sub(4));
      }
      result.Append(".PKT");
      if (!Taken(prefix, result)) return true;
    }
    result = name;
    return false;
  }

  return false;
}

void DropFailedTarget(StrRef target) {
  // Codes 1 to 3 mean the target was never written.
  if (CopyError != CopyErr::None && CopyError != CopyErr::SourceNotDeleted) return;
  PathText path = target;
  if (!FileExists(path)) return;  // the copy has removed it itself
  TraceStep("E ", path);
  DosDelete(path);
}

void MoveOrFail(StrRef source, StrRef target, uint8_t errorNumber) {
  if (MoveFile(source, target)) return;
  DropFailedTarget(target);
  FatalError(errorNumber, 1);
}
