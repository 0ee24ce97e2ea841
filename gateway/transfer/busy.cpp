// The called node's busy flag: the lock a Binkley-style mailer holds on a
// node while it is in session with it. The run holds it while it changes
// the node's outbound files; the journal removes it at the run's end.
#include "gateway/config/config.h"
#include "gateway/errors/notes.h"
#include "gateway/helpers/helpers.h"
#include "gateway/helpers/texts.h"
#include "gateway/journal/journal.h"
#include "gateway/screen/screen.h"
#include "gateway/transfer/transfer.h"
#include "platform/console.h"
#include "platform/services.h"

namespace {

enum class Hold : uint8_t { Held, Busy, Failed };

// The flag's line, then the status line.
Str255 Line;

void Add(StrRef text) { Line.Append(text); }

// Minutes since 1980 (to 2099) of a DOS date and time, for a flag's age.
int32_t Minutes(uint16_t date, uint16_t time) {
  static const uint16_t Before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int32_t y = date >> 9;
  const uint8_t month = (date >> 5) & 15;
  int32_t days = y * 365 + (y + 3) / 4 + Before[(month + 11) % 12] + (date & 31);
  if (month > 2 && (y & 3) == 0) ++days;
  return (days * 24 + (time >> 11)) * 60 + ((time >> 5) & 63);
}

int32_t AgeMinutes(uint16_t date, uint16_t time) {
  DosDate d;
  DosTime t;
  DosGetDate(d);
  DosGetTime(t);
  return Minutes(static_cast<uint16_t>((d.Year - 1980) << 9 | d.Month << 5 | d.Day),
                 static_cast<uint16_t>(t.Hour << 11 | t.Minute << 5)) -
         Minutes(date, time);
}

// A flag left by a crash: a koppel's whose process is gone, or any older
// than BusyAge= hours. Only a file is ever taken for one, never a link.
bool LeftBehind(StrRef flag) {
  FindData found;
  if (DosFindFirst(flag, Attr::FilesOnly, found) != DosErr::None ||
      (found.Attribute & Attr::Link) != 0)
    return false;
  if (HostLockOwnerGone(flag)) return true;
  return AgeMinutes(found.Date, found.Time) > static_cast<int32_t>(GatewaySettings.BusyAge) * 60;
}

// The flow file's eight hexadecimal digits (the flavour has three letters)
// with ".bsy": binkd locks a node by exactly that name, in lower case,
// which setting bit 5 gives them; DOS makes it upper case.
PathText FlagOf(StrRef flowPath) {
  const uint16_t name = flowPath.Len - 12;
  PathText flag = flowPath;
  for (uint16_t i = name; i < name + 8; ++i) flag.At(i) |= 0x20;
  flag.Cut(name + 8);
  flag.Append(Lit(".bsy"));
  return flag;
}

// The seconds still to wait, or a blank status line.
void ShowStatus(uint16_t left) {
  Line.Clear();
  if (left > 0) {
    Add(Texts->BusyHead);
    Add(DecimalText(left));
    Add(Texts->BusyTail);
  }
  Line.PadTo(40);
  const uint8_t x = WhereX();
  const uint8_t y = WhereY();
  SetWholeScreenWindow();
  WriteAt(Place::StatusColumn, Place::StatusRow, Line);
  SetLogWindow();
  GotoXY(x, y);
}

// Until the clock's second changes, the time given away meanwhile.
void WaitASecond() {
  DosTime t;
  DosGetTime(t);
  const uint8_t second = t.Second;
  do {
    DosIdle(10);
    DosGetTime(t);
  } while (t.Second == second);
}

// Renamed into place from a whole temporary, which fails where the name is
// taken: a mailer that takes the flag at the same moment has it, and a
// crash never leaves a flag of ours half written. A flag already there is
// waited out for BusyWait= seconds.
Hold TakeFlag(StrRef dir, StrRef flag) {
  Line.Clear();
  Add(Lit(OwnLockMark));
  Add(DecimalText(static_cast<int32_t>(DosProcessId())));
  Add(Lit(" run "));
  Add(HexDigits(JournalRunId(), 8));
  Add(Lit("\r\n"));
  PathText temp;
  FileHandle h;
  // A dead run's temporary may hold the first name (its record lost with
  // a power cut before the outbound is swept): the next one is free.
  uint16_t created = DosErr::FileAlreadyExists;
  for (uint8_t attempt = 0; attempt < 8 && created == DosErr::FileAlreadyExists; ++attempt) {
    temp = dir;
    temp += NextTemporaryName();
    if (!RecordBusyFlag(flag, temp, Line)) return Hold::Failed;
    created = DosCreateNew(temp, h);
  }
  if (created != DosErr::None) return Hold::Failed;
  uint16_t written = 0;
  const uint16_t code = DosWrite(h, Line.CStr(), Line.Length(), written);
  // The flag's record and bytes on the disk before its name: a flag whose
  // bytes a power cut lost is still known for the run's by the journal.
  Hold result = DosClose(h) == DosErr::None && code == DosErr::None && written == Line.Length() &&
                        DosBarrier() == DosErr::None
                    ? Hold::Busy
                    : Hold::Failed;
  uint16_t left = GatewaySettings.BusyWait;
  bool waited = false;
  while (result == Hold::Busy) {
    if (DosRename(temp, flag) == DosErr::None) {
      result = Hold::Held;
      break;
    }
    if (LeftBehind(flag) && DosDelete(flag) == DosErr::None) continue;
    if (left == 0) break;
    ShowStatus(left);
    WaitASecond();
    --left;
    waited = true;
  }
  if (waited) ShowStatus(0);
  if (result != Hold::Held) DosDelete(temp);
  return result;
}

}  // namespace

const char* HoldCalledNode(StrRef flowPath) {
  const PathText flag = FlagOf(flowPath);
  const Hold hold = TakeFlag(flowPath.Left(flowPath.Len - 12), flag);
  if (hold == Hold::Held) return nullptr;
  if (hold == Hold::Busy) {
    AboutSkipCause(flag, "held by another mailer", false);
    return "Node busy";
  }
  AboutSkipCause(flag, "not taken");
  return "Error copying";
}

PathText BusyFlagOf(StrRef flowPath) { return FlagOf(flowPath); }
bool BusyFlagLeftBehind(StrRef flag) { return LeftBehind(flag); }
int32_t StampAgeMinutes(uint16_t date, uint16_t time) { return AgeMinutes(date, time); }
