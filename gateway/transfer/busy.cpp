// The called node's busy flag: the lock a Binkley-style mailer holds on a
// node while it is in session with it. The run holds it while it changes
// the node's outbound files; the journal removes it at the run's end.
#include "gateway/config/config.h"
#include "gateway/fido/address.h"
#include "gateway/journal/journal.h"
#include "gateway/log/log.h"
#include "gateway/screen/screen.h"
#include "gateway/transfer/transfer.h"
#include "platform/console.h"
#include "platform/services.h"

namespace {

constexpr char OwnMark[] = "koppel pid ";
constexpr uint16_t OwnMarkLength = sizeof OwnMark - 1;

enum class Hold : uint8_t { Held, Busy, Failed };

// Minutes since 1980 (to 2099), for a flag's age.
int32_t Minutes(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  static const uint16_t Before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int32_t y = year < 1980 ? 0 : year - 1980;
  int32_t days = y * 365 + (y + 3) / 4 + Before[(month + 11) % 12] + day;
  if (month > 2 && (y & 3) == 0) ++days;
  return (days * 24 + hour) * 60 + minute;
}

// A flag left by a crash: a koppel's whose process is gone, or any older
// than BusyAge= hours. Only a file is ever taken for one, never a link.
bool LeftBehind(StrRef flag) {
  FindData found;
  if (DosFindFirst(flag, Attr::FilesOnly, found) != DosErr::None ||
      (found.Attribute & Attr::Link) != 0)
    return false;
  char text[24];
  uint16_t got = 0;
  FileHandle h;
  if (DosOpen(flag, OpenMode::Read, h) == DosErr::None) {
    if (DosRead(h, text, sizeof text, got) != DosErr::None) got = 0;
    DosClose(h);
  }
  if (got > OwnMarkLength && SameText(StrRef(text, OwnMarkLength), OwnMark)) {
    uint32_t pid = 0;
    for (uint16_t i = OwnMarkLength; i < got && i < OwnMarkLength + 10 && text[i] >= '0' && text[i] <= '9'; ++i)
      pid = pid * 10 + static_cast<uint32_t>(text[i] - '0');
    if (HostProcessGone(pid)) return true;
  }
  DosDate d;
  DosTime t;
  DosGetDate(d);
  DosGetTime(t);
  const int32_t made = Minutes(static_cast<uint16_t>(1980 + (found.Date >> 9)), (found.Date >> 5) & 15,
                               found.Date & 31, found.Time >> 11, (found.Time >> 5) & 63);
  return Minutes(d.Year, d.Month, d.Day, t.Hour, t.Minute) - made >
         static_cast<int32_t>(GatewaySettings.BusyAge) * 60;
}

// What the run writes into its flag; the status line and the note.
Text<40> Content;
Str255 Line;

void ShowStatus() {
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
  Content = OwnMark;
  Content += DecimalText(static_cast<int32_t>(DosProcessId() & 0x7FFFFFFFu));
  Content += " run ";
  Content += HexDigits(JournalRunId(), 8);
  Content += "\r\n";
  PathText temp = dir;
  temp += NextTemporaryName();
  if (!RecordBusyFlag(flag, temp, Content)) return Hold::Failed;
  FileHandle h;
  if (DosCreateNew(temp, h) != DosErr::None) return Hold::Failed;
  uint16_t written = 0;
  bool whole = DosWrite(h, Content.CStr(), Content.Length(), written) == DosErr::None &&
               written == Content.Length();
  if (DosClose(h) != DosErr::None) whole = false;
  Hold result = whole ? Hold::Busy : Hold::Failed;
  uint16_t left = GatewaySettings.BusyWait;
  bool waited = false;
  while (whole) {
    if (DosRename(temp, flag) == DosErr::None) {
      result = Hold::Held;
      break;
    }
    if (LeftBehind(flag) && DosDelete(flag) == DosErr::None) continue;
    if (left == 0) break;
    Line = "Status: Knoten besetzt, warte noch ";
    Line += DecimalText(left);
    Line += " s";
    ShowStatus();
    WaitASecond();
    --left;
    waited = true;
  }
  if (waited) {
    Line.Clear();
    ShowStatus();
  }
  if (result != Hold::Held) DosDelete(temp);
  return result;
}

}  // namespace

bool HoldCalledNode(StrRef flowPath) {
  // binkd locks a node by exactly this name; DOS makes it upper case.
  const SplitName flow = SplitPath(flowPath);
  PathText flag = flow.Dir;
  for (uint16_t i = 0; i < flow.Name.Length(); ++i) {
    const char c = flow.Name[i];
    flag += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  flag += ".bsy";
  const Hold hold = TakeFlag(flow.Dir, flag);
  if (hold == Hold::Held) return true;

  Line = "KOPPEL: ";
  Line += flag;
  Line += hold == Hold::Busy ? ": Node busy: a mailer is in session with the node"
                             : ": the busy flag cannot be created";
  Line += " (nothing is sent)";
  HostNote(Line);
  for (uint16_t i = 1; i <= SendList.Count; ++i) {
    const SplitName entry = SplitPath(SendList.Entry[i]);
    Text<12> name = entry.Name.Ref();
    name += entry.Ext;
    LogSkipped(NetcallLog, hold == Hold::Busy ? "Node busy" : "Error copying", name);
  }
  NoteEntrySkipped();
  return false;
}
