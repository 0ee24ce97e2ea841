// The hand-over's start and end: the journal opened and a dead run's left
// settled before anything else, and at the run's end what was handed over
// kept (the commit) or taken back, with the exit code that says which.
#include "gateway/errors/errors.h"
#include "gateway/journal/internal.h"
#include "platform/runtime.h"

using namespace Journal;

namespace {

HandOver State = HandOver::NotStarted;
bool Skipped = false;
ExitProc NextExitProc = nullptr;
StagedWork FinishStaged = nullptr;

// A journal kept for the next run after a take-back (what could not be
// undone) says that this run gave its code: its mail in MailPath was taken
// up, and is owed to nobody.
void NoteEndGiven() {
  int32_t length = 0;
  if (Handle >= 0 && Length(length) && length > 0 && MarkKept(EndGiven)) DosBarrier();
}

// The run's end: what was handed over is kept or taken back, and the exit
// code says which.
void SettleAtExit() {
  SetExitProcedure(NextExitProc);
  // Ended while settling what a dead run left: the rest stays for the next
  // run, but an empty journal goes.
  if (!Active) {
    int32_t length = -1;
    if (Length(length) && length == 0) Remove();
    return;
  }
  CloseTrackedHandles();
  if (FinishStaged != nullptr) FinishStaged();
  uint8_t code = HandOverExitCode(static_cast<uint8_t>(ExitCode()));
  // After the sending phase a break must not end the process as a crash
  // would: CrossPoint then sends everything again.
  if (State == HandOver::Sent) EndWithoutBreak();
  bool keep = State == HandOver::Sent && !Skipped;
  if (keep) {
    // The commit is the journal's removal, the run's last change: nothing
    // that follows can cut the run short in a way CrossPoint would not see.
    // Where the move must wait for the next run, the end of the records of
    // the outbound is the commit instead.
    Settled done = Settle(false);
    // The busy flag goes right before the commit: a run cut short between
    // the two has its hand-over taken back by the next, so no change of the
    // disk follows the commit.
    bool flagGone = !BusyHeld || UndoBusyFlag(Busy);
    // On the disk before the exit code: CrossPoint deletes its mail then.
    bool committed = flagGone && (done.Move ? Remove() : MarkKept()) && DosBarrier() == DosErr::None;
    if (!committed) {
      // What cannot be kept is taken back, and CrossPoint is told so; the
      // log only then, so that a run cut short while it is mended has
      // nothing handed over.
      TakeBack();
      NoteEndGiven();
      code = 2;
      NoteTakeBackInLog(code);
    }
  } else {
    TakeBack();
    NoteEndGiven();
  }
  Active = false;
  BusyHeld = false;
  SetExitCode(code);
}

}  // namespace

JournalStart OpenJournal() {
  JournalStart locked = Lock();
  if (locked != JournalStart::Ready) return locked;
  NextExitProc = ExitProcedure();
  SetExitProcedure(SettleAtExit);
  // All its records checked before any is used.
  if (!CheckJournal()) return JournalStart::NotRecovered;
  Settled done = Settle(true);
  if (!done.Move || !done.Changes || !SettleReceipts()) return JournalStart::NotRecovered;
  // What was settled on the disk before its records go.
  if (DosBarrier() != DosErr::None) return JournalStart::NotRecovered;
  if (!Truncate(0)) return JournalStart::Unusable;

  StartRun();
  ResetTemporaries();
  SetExitCodeFilter(HandOverExitCode);
  return JournalStart::Ready;
}

void SetStagedWorkAtEnd(StagedWork work) { FinishStaged = work; }
void BeginSending() { State = HandOver::Sending; }
void EndSending() { State = HandOver::Sent; }
HandOver HandOverState() { return State; }
void NoteEntrySkipped() { Skipped = true; }
bool EntrySkipped() { return Skipped; }

uint8_t HandOverExitCode(uint8_t code) {
  switch (State) {
    case HandOver::Sent:
      return Skipped ? 2 : code == 0 ? 0 : 1;
    case HandOver::Sending:
      return code <= 1 ? 2 : code;
    default:
      return code;
  }
}
