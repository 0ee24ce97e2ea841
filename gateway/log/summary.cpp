// The run's summary: tallied as the log's lines are written, composed at
// the end, when the exit code no longer changes.
#include "gateway/log/summary.h"

#include "gateway/config/config.h"
#include "gateway/journal/journal.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

// The skipped files a line names; the rest only by their number.
constexpr uint8_t NamesShown = 3;

struct Skips {
  uint16_t Count;
  Text<12> Name[NamesShown];
  Text<24> Reason[NamesShown];
};

Skips SendSkips;     // entries of the send list
Skips InboundSkips;  // received files and mail left where they lay
uint16_t Received = 0;
uint16_t Sorted = 0;
ExitProc NextExitProc = nullptr;

void Add(Skips& skips, StrRef reason, StrRef name) {
  if (skips.Count < NamesShown) {
    skips.Name[skips.Count] = name.Left(12);
    skips.Reason[skips.Count] = reason.Left(24);
  }
  if (skips.Count < 0xFFFF) ++skips.Count;
}

// "; skipped N: A (reason), B (reason) and M more".
void AppendSkips(Str255& line, const Skips& skips) {
  if (skips.Count == 0) return;
  line += "; skipped ";
  line += DecimalText(skips.Count);
  line += ": ";
  const uint16_t shown = skips.Count < NamesShown ? skips.Count : NamesShown;
  for (uint16_t i = 0; i < shown; ++i) {
    if (i > 0) line += ", ";
    line += skips.Name[i];
    line += " (";
    line += skips.Reason[i];
    line += ")";
  }
  if (skips.Count > shown) {
    line += " and ";
    line += DecimalText(skips.Count - shown);
    line += " more";
  }
}

void SendingLine(bool kept) {
  const HandOver state = HandOverState();
  Str255 line("koppel: ");
  if (state == HandOver::NotStarted) {
    line += "sent nothing";
  } else if (SendList.Count == 0) {
    line += "nothing to send";
  } else {
    if (kept) {
      line += "sent ";
      line += DecimalText(SendList.Count - SendSkips.Count);
      line += " of ";
    } else {
      line += "sent none of ";
    }
    line += DecimalText(SendList.Count);
    line += SendList.Count == 1 ? " entry" : " entries";
    line += " CrossPoint listed";
  }
  AppendSkips(line, SendSkips);
  HostSummary(line);
}

void ReceivingLine() {
  Str255 line("koppel: ");
  if (Received == 0 && Sorted == 0) {
    line += "received nothing";
  } else {
    line += "received ";
    line += DecimalText(Received);
    line += Received == 1 ? " file" : " files";
    line += ", sorted ";
    line += DecimalText(Sorted);
    line += " into the spool directories";
  }
  AppendSkips(line, InboundSkips);
  HostSummary(line);
}

// What the code tells CrossPoint: after 0 or 1 it marks its mail sent,
// after any other code, or none, it sends all of it again.
void ExitLine(bool kept) {
  Str255 line("koppel: ");
  if (EndingByBreak()) {
    line += "ended by the break's signal, no exit code";
  } else {
    line += "exit code ";
    line += DecimalText(ExitCode());
  }
  line += ": ";
  if (kept) {
    if (ExitCode() != 0) line += "a failure after the hand-over, ";
    line += "CrossPoint marks its mail sent";
  } else {
    line += HandOverState() == HandOver::NotStarted ? "nothing handed over" : "hand-over taken back";
    line += ", CrossPoint sends its mail again";
  }
  HostSummary(line);
}

void SummaryAtExit() {
  SetExitProcedure(NextExitProc);
  const bool kept = !EndingByBreak() && (ExitCode() == 0 || ExitCode() == 1) &&
                    HandOverState() == HandOver::Sent && !EntrySkipped();
  SendingLine(kept);
  ReceivingLine();
  ExitLine(kept);
}

}  // namespace

void StartSummary() {
  SendSkips.Count = InboundSkips.Count = 0;
  Received = Sorted = 0;
  static bool installed = false;
  if (installed) return;
  installed = true;
  NextExitProc = ExitProcedure();
  SetExitProcedure(SummaryAtExit);
}

void SummarySkipped(StrRef reason, StrRef name) {
  Add(HandOverState() == HandOver::Sending ? SendSkips : InboundSkips, reason, name);
}

void SummaryReceived() { ++Received; }

void SummarySorted() { ++Sorted; }
