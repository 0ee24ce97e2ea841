// Names the three phases share: the kinds of mail files told by their
// endings.
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/transfer/transfer.h"
#include "platform/services.h"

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
  ForgetCause();
  if (!MoveFile(source, target, form, &placed)) {
    PathText from, to;
    FailedMove(from, to);
    AboutMove(from, to, CopyError);
    FatalError(errorNumber, 1);
  }
  return placed;
}

void FlushMovesOrFail(uint8_t errorNumber) {
  ForgetCause();
  if (FlushMoves()) return;
  PathText from, to;
  FailedMove(from, to);
  AboutMove(from, to, CopyError);
  FatalError(errorNumber, 1);
}
