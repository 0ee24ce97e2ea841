// A look at the journal for the check of a set-up: what the next run's
// start would find there, without settling, creating or changing it.
#include "gateway/journal/internal.h"

namespace {
constexpr char JournalName[] = "KOPPEL.JRN";
}  // namespace

JournalFound ExamineJournal() {
  FileHandle h = -1;
  uint16_t code = DosOpen(JournalName, OpenMode::ReadWrite, h);
  if (code == DosErr::FileNotFound) return JournalFound::None;
  if (code != DosErr::None) return JournalFound::Unusable;
  // The lock only tells whether a live run holds it; the close gives it up.
  code = DosLockFile(h);
  JournalFound found = JournalFound::Unusable;
  if (code == DosErr::LockViolation) {
    found = JournalFound::Busy;
  } else if (code == DosErr::FileNotFound) {
    found = JournalFound::None;
  } else if (code == DosErr::None) {
    Journal::Handle = h;
    if (!Journal::CheckJournal())
      found = JournalFound::Refused;
    else if (Journal::ReadBlock(Journal::HeaderSlot, 0, true) == Journal::Read::Valid &&
             Journal::BlockKind() == Journal::Kind::Header)
      found = JournalFound::LeftBehind;
    else
      found = JournalFound::Empty;
    Journal::Handle = -1;
  }
  DosClose(h);
  return found;
}
