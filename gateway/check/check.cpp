// The check of a set-up: the netcall's start and phases gone through in
// their order, each looking where the netcall would act.
#include "gateway/check/check.h"

#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/fido/outbound.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/helpers/texts.h"
#include "gateway/journal/journal.h"
#include "gateway/transfer/transfer.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

// A DOS path and a host's path may pass a text's 255 characters together.
char Buffer[640];
uint16_t Length = 0;
bool PrintFailed = false;

void Put(StrRef s) {
  for (uint16_t i = 0; i < s.Len && Length < sizeof Buffer; ++i) Buffer[Length++] = s[i];
}
void PutNumber(int32_t n) { Put(DecimalText(n)); }
void End() {
  if (!HostPrint(StrRef(Buffer, Length))) PrintFailed = true;
  Length = 0;
}

void PutAddress(const FidoAddress& a) {
  PutNumber(a.Zone);
  Put(":");
  PutNumber(a.Net);
  Put("/");
  PutNumber(a.Node);
  if (a.Point != 0) {
    Put(".");
    PutNumber(a.Point);
  }
}

void PutCount(uint16_t n, const char* one, const char* many) {
  PutNumber(n);
  Put(" ");
  Put(n == 1 ? one : many);
}

// The line under a DOS path with the host's own path of it.
void PutHostLine(StrRef dos) {
  Text<255> host;
  Put("  host: ");
  if (!dos.Empty() && DosHostPath(dos, host) == DosErr::None) Put(host);
  else Put("none (not there)");
  End();
}

StrRef WithoutSeparator(StrRef dir) {
  return dir.Len > 1 && dir.Last() == '\\' ? dir.Left(dir.Len - 1) : dir;
}

// What MakeDirectory would answer, without making it: 0 where it is there
// or could be made (its parent there or made before it, made tells which).
uint16_t WouldMake(StrRef dir, bool parentMade) {
  if (IsDirectory(dir)) return DosErr::None;
  if (FileExists(dir)) return DosErr::AccessDenied;
  const StrRef parent = WithoutSeparator(DirectoryPart(dir));
  if (!parentMade && !parent.Empty() && !IsDirectory(parent)) return DosErr::PathNotFound;
  return DosErr::None;
}

// A fatal error's end in the check: FatalError has written its line on
// standard error as the netcall's; then the result, without the screen's
// pause. It takes the log's part in FatalError: the check opens no log.
void EndByFatalError(uint8_t exitCode) {
  Put("Result: a netcall would end with that error, exit code ");
  PutNumber(exitCode);
  End();
  Halt(exitCode);
}

ExitProc NextExitProc = nullptr;

// A run-time error is named as by the netcall's exit handler, without its
// box and key.
void NoteRunTimeErrorAtExit() {
  SetExitProcedure(NextExitProc);
  if (!ErrorAddressRecorded() || ErrorNumber != 0) return;
  uint16_t segment = 0, offset = 0;
  ErrorAddress(segment, offset);
  NoteRunTimeError(RunErrorCode(), segment, offset);
  ClearErrorAddress();
}

void CheckJournal() {
  Put("Journal: KOPPEL.JRN: ");
  switch (ExamineJournal()) {
    case JournalFound::None:
      Put("none");
      break;
    case JournalFound::Empty:
      Put("empty, nothing to settle");
      break;
    case JournalFound::LeftBehind:
      Put("left by a run cut short; a netcall would settle it first (nothing settled now)");
      break;
    case JournalFound::Busy:
      Put("held by a run that is still working");
      End();
      About("KOPPEL.JRN: held by a run that is still working");
      FatalError(34, 3);
    case JournalFound::Unusable:
      Put("cannot be created or written");
      End();
      About("KOPPEL.JRN: cannot be created or written");
      FatalError(32, 3);
    case JournalFound::Refused:
      Put("left by a run cut short, and cannot be settled: ");
      Put(JournalRefusal());
      End();
      AboutName(JournalRefusal(), "; kept for a person");
      FatalError(33, 3);
  }
  End();
}

void CheckCommandFile() {
  Text<255> name;
  DosArg(1, name);
  Put("Command file: ");
  Put(name);
  Put(": netcall \"");
  Put(NetcallText);
  Put("\" to ");
  PutAddress(CalledAddress);
  Put(", ");
  PutCount(SendList.Count, "Send= entry", "Send= entries");
  End();
}

void CheckLog() {
  Put("Log: ");
  if (LogFileName.Empty()) {
    Put("none given (LogNew=): its lines would go to the screen");
    End();
    return;
  }
  Put(LogFileName);
  FindData found;
  const bool there = DosFindFirst(LogFileName, Attr::AnyEntry, found) == DosErr::None;
  if (there && (found.Attribute & Attr::Directory) != 0) {
    Put(" cannot be created");
    End();
    AboutFile(LogFileName, DosErr::AccessDenied);
    FatalError(80, 255);
  }
  Put(there ? " would be written anew" : " would be created");
  End();
}

void CheckBoxes() {
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) {
    const BoxEntry& box = BoxTable.Entry[i];
    const Text<12> spool = SpoolDirectory(i);
    Put("Box ");
    Put(box.BoxName);
    Put(": ");
    PutAddress(box.Address);
    Put(", bundle prefix ");
    Put(box.BundlePrefix);
    if (i == MainBoxIndex) Put(", the main box");
    if (SameAddress(box.Address, CalledAddress)) Put(", the called box");
    Put("; spool ");
    Put(spool);
    const uint16_t code = WouldMake(spool, false);
    Put(code != DosErr::None ? " cannot be made" : IsDirectory(spool) ? "" : " would be made");
    End();
    if (code != DosErr::None) {
      AboutFile(spool, code);
      FatalError(30, 3);
    }
    if (SameAddress(box.Address, CalledAddress)) GatewaySettings.FlowFlavour = "FLO";
  }
}

Str255 Joined(StrRef a, StrRef b, StrRef c) {
  Str255 t = a;
  t.Append(b);
  t.Append(c);
  return t;
}

struct Outbound {
  bool HostPaths;
  Str255 FlowPath;  // of the flavour asked for
  Str255 Dir;       // the called node's directory
  Str255 FlowName;  // the flow file the entries go to
};

// The outbound's names as the sending phase makes them, its directory
// looked at instead of made.
void CheckOutbound(Outbound& out) {
  const int32_t mainZone = BoxTable.Entry[MainBoxIndex].Address.Zone;
  out.HostPaths = GatewaySettings.HostFlowPaths && HostHasOwnPaths(GatewaySettings.Outbound);
  const Spelling spelling = out.HostPaths ? Spelling::Bso : Spelling::Dos;
  const Str255 base =
      out.HostPaths ? HostSpelledBase(GatewaySettings.Outbound) : Str255(GatewaySettings.Outbound);
  Put("Outbound: ");
  Put(GatewaySettings.Outbound);
  Put(out.HostPaths ? " (flow-file lines by host paths)" : " (flow-file lines by DOS paths)");
  End();
  PutHostLine(GatewaySettings.Outbound);
  if (GatewaySettings.OutboundCut) {
    About("KOPPEL.INI: Outbound= longer than a path's 79 characters");
    FatalError(31, 3);
  }
  out.FlowPath = FlowFileName(base, mainZone, CalledAddress, GatewaySettings.FlowFlavour, spelling);
  Str255 expanded;
  if (out.FlowPath.Length() > PathText::Capacity ||
      (DosFullPath(out.FlowPath, expanded) == DosErr::None && expanded.Length() > PathText::Capacity)) {
    AboutName(out.FlowPath, ": longer than a path's 79 characters");
    FatalError(31, 3);
  }
  // The flow file lies in the node's directory: the zone's, or its point
  // directory below that.
  out.Dir = WithoutSeparator(DirectoryPart(out.FlowPath));
  const bool point = CalledAddress.Point > 0;
  const StrRef zoneDir = point ? WithoutSeparator(DirectoryPart(out.Dir)) : out.Dir.Ref();
  uint16_t code = WouldMake(zoneDir, false);
  if (point) {
    const uint16_t inner = code == DosErr::None ? WouldMake(out.Dir, true) : DosErr::PathNotFound;
    if (inner != DosErr::None) code = inner;
  }
  Put("Node's directory: ");
  Put(out.Dir);
  Put(code != DosErr::None ? " cannot be made" : IsDirectory(out.Dir) ? "" : " would be made");
  End();
  if (code != DosErr::None) {
    AboutFile(out.Dir, code);
    FatalError(31, 3);
  }
  if (IsDirectory(out.Dir)) PutHostLine(out.Dir);
}

// Where no mailer's session with the node ends within BusyWait= seconds,
// every entry is skipped.
bool CheckBusyFlag(const Outbound& out) {
  const PathText flag = BusyFlagOf(out.FlowPath);
  Put("Busy flag: ");
  Put(flag);
  FindData found;
  bool busy = false;
  if (DosFindFirst(flag, Attr::FilesOnly, found) != DosErr::None) {
    busy = FileExists(flag);
    Put(busy ? ": taken by something that is no file" : ": free");
  } else {
    const int32_t age = StampAgeMinutes(found.Date, found.Time);
    busy = !BusyFlagLeftBehind(flag);
    Put(busy ? ": held by a mailer, " : ": left behind by a crash, ");
    PutNumber(age);
    Put(age == 1 ? " minute old" : " minutes old");
    if (!busy) Put("; a netcall would remove it");
  }
  End();
  if (busy) {
    Put("  a netcall would wait up to ");
    PutNumber(GatewaySettings.BusyWait);
    Put(" s for the session to end, else skip every entry (Node busy)");
    End();
  }
  return busy;
}

// The flow file of the sending phase: a higher kind there wins, a lower
// kind there would take its name.
void CheckFlowFile(Outbound& out) {
  SplitName flow = SplitPath(out.FlowPath);
  const Text<4>& flavour = GatewaySettings.FlowFlavour;
  Text<4> ext = UpperText(flow.Ext).Ref();
  if (flavour == "FLO" && FileExists(Joined(flow.Dir, flow.Name, ".CLO"))) ext = ".CLO";
  if ((flavour == "CLO" || flavour == "FLO") && FileExists(Joined(flow.Dir, flow.Name, ".ILO")))
    ext = ".ILO";
  out.FlowName = Joined(flow.Dir, flow.Name, out.HostPaths ? LowerAz(ext).Ref() : ext.Ref());
  FindData found;
  Put("Flow file: ");
  Put(out.FlowName);
  const bool there = DosFindFirst(out.FlowName, Attr::FilesOnly, found) == DosErr::None;
  if (there) {
    Put(", there with ");
    PutCount(static_cast<uint16_t>(found.Size > 65535 ? 65535 : found.Size), "byte", "bytes");
  } else {
    Put(" would be created");
  }
  End();
  if (there) PutHostLine(out.FlowName);
  const char* lower[2] = {nullptr, nullptr};
  if (ext == ".ILO") {
    lower[0] = ".FLO";
    lower[1] = ".CLO";
  } else if (ext == ".CLO") {
    lower[0] = ".FLO";
  }
  for (const char* kind : lower) {
    if (kind == nullptr) continue;
    const Str255 name = Joined(flow.Dir, flow.Name, kind);
    if (DosFindFirst(name, Attr::FilesOnly, found) != DosErr::None) continue;
    Put("  ");
    Put(name);
    Put(" would take its name");
    End();
  }
}

Text<12> EntryName(StrRef path) {
  SplitName parts = SplitPath(path);
  Text<12> name = parts.Name.Ref();
  name.Append(parts.Ext);
  return name;
}

bool QualifiesForCopy(char last) {
  if (ExtendedFileNames) return last >= 'A' && last <= 'Z';
  return last >= '0' && last <= '9';
}

uint16_t SkippedEntries = 0;

void Skipped(const char* why, const char* reason) {
  Put(why);
  Put(": would be skipped (");
  Put(reason);
  Put(")");
  ++SkippedEntries;
}

void Copied(const Outbound& out, StrRef fileName, NameForm form) {
  Str255 prefix = out.Dir;
  prefix.Append('\\');
  Text<12> target;
  if (!FreeName(prefix, fileName, form, target)) {
    Skipped("no free name in the node's directory", "Error copying");
    return;
  }
  Put("copied into the outbound as ");
  Put(target);
  Put(", entered in the flow file");
}

// Each entry as the sending phase takes it.
void CheckEntries(const Outbound& out) {
  for (uint16_t i = 1; i <= SendList.Count; ++i) {
    const PathText& path = SendList.Entry[i];
    const Text<12> fileName = EntryName(path);
    Put("Send=");
    Put(path);
    Put(": ");
    FindData found;
    if (SendList.Cut[i]) {
      Skipped("longer than a path's 79 characters", "File not found");
    } else if (FindChar(path, '*') >= 0 || FindChar(path, '?') >= 0) {
      Skipped("\"*\" and \"?\" are no names", "File not found");
    } else if (DosFindFirst(path, Attr::FilesOnly, found) != DosErr::None) {
      Skipped(FileExists(path) ? "no file DOS can read" : "not there", "File not found");
    } else if (EndsWith(path, ".REQ")) {
      PathText target = out.Dir.Ref();
      target.Append('\\');
      if (out.HostPaths) {
        target.Append(SplitPath(out.FlowName).Name);
        target.Append(".req");
      } else {
        target.Append(fileName);
      }
      Put(FileExists(target) ? "a request, appended to " : "a request, placed as ");
      Put(target);
      if (!out.HostPaths) Put(", and entered in the flow file by its path");
    } else if (EndsWith(path, ".PKT")) {
      if (found.Size > 60) {
        Copied(out, fileName, NameForm::Packet);
      } else {
        Put("an empty packet, not sent (Empty PKT), which fails nothing");
      }
    } else if (EndsWithDayCode(path) && QualifiesForCopy(path.Last())) {
      Copied(out, fileName, ExtendedFileNames ? NameForm::BundleLetter : NameForm::BundleDigit);
    } else {
      Put(out.HostPaths ? "entered in the flow file by its host path"
                        : "entered in the flow file by its path");
    }
    End();
  }
}

// What the sorting would put into the called box's spool, and what the
// receiving would move to InPath.
uint16_t SortedForCalledBox = 0;
uint16_t ForInPath = 0;
// The error a netcall would meet once the hand-over is kept, or null.
const char* LaterFailure = nullptr;

uint8_t CalledBox() {
  uint8_t box = MainBoxIndex;
  for (uint8_t i = 1; i <= BoxTable.Count; ++i)
    if (SameAddress(BoxTable.Entry[i].Address, CalledAddress)) box = i;
  return box;
}

// The inbounds as the sorting and receiving phases search them.
void CheckInbounds() {
  for (uint8_t i = 1; i <= InboundCount; ++i) {
    const PathText& dir = GatewaySettings.Inbound[i];
    Put("Inbound ");
    PutNumber(i);
    Put(": ");
    Put(dir);
    PathText pattern;
    const bool searched = !GatewaySettings.InboundCut[i] && JoinPath(dir, "*.*", pattern);
    if (!searched) Put(" is longer than a path's 79 characters: nothing is found there");
    else if (!IsDirectory(WithoutSeparator(dir))) Put(" is missing: nothing is found there");
    End();
    PutHostLine(dir);
    if (!searched) continue;
    uint16_t packets[MaxBoxes + 1] = {}, bundles[MaxBoxes + 1] = {};
    uint16_t others = 0;
    ForEachFile(pattern, [&](const FindData& found) {
      const StrRef name = found.NameRef();
      PathText path;
      if (IsInboundBundle(name)) ++bundles[BoxOfBundle(name)];
      else if (IsPacketName(name) && JoinPath(dir, name, path)) ++packets[BoxOfPacket(path)];
      else ++others;
    });
    SortedForCalledBox += packets[CalledBox()] + bundles[CalledBox()];
    for (uint8_t box = 1; box <= BoxTable.Count; ++box) {
      if (packets[box] == 0 && bundles[box] == 0) continue;
      Put("  for ");
      Put(BoxTable.Entry[box].BoxName);
      Put(".SPL: ");
      PutCount(packets[box], "packet", "packets");
      Put(", ");
      PutCount(bundles[box], "bundle", "bundles");
      End();
    }
    ForInPath += others;
    Put("  for InPath: ");
    PutCount(others, "other file", "other files");
    End();
  }
}

// True where the directory is given but not there.
bool CheckPath(const char* key, const PathText& path, bool cut, const char* what) {
  bool missing = false;
  Put(key);
  Put(path);
  if (path.Empty()) {
    Put("none given: ");
    Put(what);
    Put(" would stay where they are");
  } else if (cut) {
    Put(": longer than a path's 79 characters, never used");
  } else if (!IsDirectory(WithoutSeparator(path))) {
    Put(" is missing");
    missing = true;
  }
  End();
  if (!path.Empty() && !cut) PutHostLine(path);
  return missing;
}

void CheckReceiving() {
  const bool noInPath = CheckPath("InPath: ", GatewaySettings.InPath, GatewaySettings.InPathCut, "received files");
  const bool noMailPath =
      CheckPath("MailPath: ", GatewaySettings.MailPath, GatewaySettings.MailPathCut, "the called box's mail");
  const Text<12> spool = SpoolDirectory(CalledBox());
  Str255 pattern = spool.Ref();
  pattern.Append("\\*.*");
  uint16_t mail = 0;
  ForEachFile(pattern, [&mail](const FindData&) { ++mail; });
  Put("  for MailPath from ");
  Put(spool);
  Put(": ");
  PutCount(mail, "file", "files");
  Put(" there now, ");
  PutNumber(mail + SortedForCalledBox);
  Put(" after the sorting");
  End();
  // The files go to InPath before the mail goes to MailPath.
  if (noInPath && ForInPath > 0) LaterFailure = "error 11 (InPath is missing)";
  else if (noMailPath && mail + SortedForCalledBox > 0) LaterFailure = "error 12 (MailPath is missing)";
}

void CheckSemaphores() {
  Put("Semaphores: ");
  if (GatewaySettings.SemaphoreDir.Empty()) {
    Put("none (no Semaphore= line)");
    End();
    return;
  }
  Put(GatewaySettings.SemaphoreDir);
  if (GatewaySettings.SemaphoreDirCut) Put(": longer than a path's 79 characters, none made");
  const bool missing = !GatewaySettings.SemaphoreDirCut && !IsDirectory(WithoutSeparator(GatewaySettings.SemaphoreDir));
  if (missing) Put(" is missing");
  End();
  if (GatewaySettings.SemaphoreDirCut) return;
  if (missing) {
    if (LaterFailure == nullptr) LaterFailure = "run-time error 3 (path not found) when the semaphore files are made";
    return;
  }
  for (uint8_t n = 1; n <= MaxSemaphores; ++n) {
    const Text<12>& name = GatewaySettings.SemaphoreNames[n];
    if (name.Empty()) continue;
    Put("  ");
    Put(name);
    Put(" would be made at the end");
    End();
  }
}

}  // namespace

uint8_t CheckSetUp() {
  ConsoleInit();
  // The error lines as the netcall would give them.
  ChooseTexts(CommandFileAsksEnglish());
  NextExitProc = ExitProcedure();
  SetExitProcedure(NoteRunTimeErrorAtExit);
  SetFatalLogStep(EndByFatalError);
  ClearConfiguration();

  // In the netcall's order, so that the first error is the one it would
  // end with.
  CheckJournal();
  ReadBoxFiles();
  ReadMainBox();
  ReadCommandFile();
  ReadGatewaySettings();
  CheckCommandFile();
  CheckLog();
  CheckBoxes();
  Outbound out;
  CheckOutbound(out);
  const bool busy = CheckBusyFlag(out);
  CheckFlowFile(out);
  CheckEntries(out);
  CheckInbounds();
  CheckReceiving();
  CheckSemaphores();

  uint8_t code = 0;
  if (busy || SkippedEntries > 0) {
    code = 2;
    Put("Result: a netcall would take the hand-over back (");
    if (SkippedEntries > 0) PutCount(SkippedEntries, "entry skipped", "entries skipped");
    if (SkippedEntries > 0 && busy) Put(", ");
    if (busy) Put("the node busy");
    Put("), exit code 2");
  } else if (LaterFailure != nullptr) {
    code = 1;
    Put("Result: a netcall would keep the hand-over and then end with ");
    Put(LaterFailure);
    Put(", exit code 1");
  } else {
    Put("Result: a netcall could run, exit code 0");
  }
  End();
  return PrintFailed ? 1 : code;
}
