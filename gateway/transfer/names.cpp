// Names the three phases share: path splitting and the kinds of mail files
// told by their endings.
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/transfer/transfer.h"
#include "platform/services.h"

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

PathText MoveOrFail(StrRef source, StrRef target, NameForm form, uint8_t errorNumber) {
  PathText placed;
  if (!MoveFile(source, target, form, &placed)) FatalError(errorNumber, 1);
  return placed;
}
