// Sending: what CrossPoint lists goes into McMail's outbound for the
// called address and its flow file.
#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/fido/outbound.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "gateway/log/log.h"
#include "gateway/transfer/transfer.h"
#include "platform/console.h"
#include "platform/services.h"

namespace {

constexpr int32_t EmptyPacketLimit = 60;

struct SendContext {
  StrRef Base;  // the outbound, the zones' directories beside it
  Str255 OutDir;
  Str255 FlowName;
  // Flow-file lines as the host names the files (FlowPaths=Host on a host
  // with paths of its own), for a mailer that reads them there.
  bool HostPaths;
};

// The flow-file line that names path, with lead in front: the path as
// written, or the host's path of the file. False when the host's path
// cannot be told or does not fit the line: never cut.
bool FlowLine(const SendContext& ctx, StrRef lead, StrRef path, Str255& line) {
  line = lead;
  if (!ctx.HostPaths) {
    line.Append(path);
    return lead.Len + path.Len <= Str255::Capacity;
  }
  Text<255> host;
  if (DosHostPath(path, host) != DosErr::None) return false;
  if (lead.Len + host.Length() > Str255::Capacity) return false;
  line.Append(host);
  return true;
}

// The host path of the copies' directory. Where the host's spelling
// cannot be told, the zone's and the point's directory are named as they
// were made, in the mailer's spelling: it opens them by exactly that name,
// and a line in another would lose the copy.
bool CopyDirectoryHostPath(const SendContext& ctx, StrRef dir, Text<255>& host) {
  if (HostPathsSpelledAsTheHost()) return DosHostPath(dir, host) == DosErr::None;
  if (DosHostPath(ctx.Base, host) != DosErr::None) return false;
  for (uint16_t i = ctx.Base.Len; i < ctx.OutDir.Length(); ++i) {
    const char c = ctx.OutDir[i];
    // The outbound's own zone has no extension.
    if (c == '.' && (i + 1 == ctx.OutDir.Length() || ctx.OutDir[i + 1] == '\\')) continue;
    if (host.Length() >= Text<255>::Capacity) return false;
    host.Append(c == '\\' ? '/' : c);
  }
  return true;
}

// The line of a staged copy, which has no name of its own yet: by its host
// path, its directory's and the name the copy will take there.
bool StagedCopyLine(const SendContext& ctx, StrRef copyPath, StrRef name, Str255& line) {
  if (!ctx.HostPaths) return FlowLine(ctx, "^", copyPath, line);
  Text<255> host;
  if (!CopyDirectoryHostPath(ctx, DirectoryPart(copyPath), host)) return false;
  if (2 + host.Length() + name.Len > Str255::Capacity) return false;
  line = "^";
  line.Append(host);
  line.Append('/');
  line.Append(name);
  return true;
}

// What a skip's cause names when a flow-file line could not be gathered.
constexpr const char* NoLine = "no line written there";

// The entry in hand, as CrossPoint listed it, for the warnings.
StrRef EntryInHand;
Text<12> EntryName(StrRef path);

// A skip that fails the hand-over (exit code 2) is named on standard error
// as well; rule says why the entry can never be sent as it is.
void Skipped(StrRef reason, StrRef name, bool failure, const char* rule = nullptr) {
  LogSkipped(NetcallLog, reason, name);
  if (!failure) return;
  NoteEntrySkipped();
  AboutSkippedEntry(EntryInHand, reason, rule);
  NoteWarning();
}

// An entry these rules make "File not found" holds up CrossPoint's mail at
// every netcall until it is mended (exit code 2 takes the hand-over back,
// and CrossPoint lists the entry again).
void NotFoundBy(StrRef fileName, const char* rule) {
  Skipped("File not found", fileName, true, rule);
}

// The hand-over in two steps, so that a handful of barriers cover it
// whatever its size: every copy is staged under its temporary and every
// flow-file line gathered in a staging file, each recorded; once all of it
// is on the disk, the copies take their names and the lines join the flow
// file in one append, and that is put on the disk too.
constexpr uint16_t MaxStagedCopies = MaxSendEntries + 1;
struct StagedCopy {
  uint16_t Slot;   // its record: the temporary and the planned target
  uint16_t Entry;  // in the send list, for the log
};
StagedCopy Staged[MaxStagedCopies];
uint16_t StagedCount = 0;
// Entries whose line is among the gathered ones, in order.
uint16_t LineEntry[MaxSendEntries + 1];
uint16_t LineCount = 0;
uint16_t EntryIndex = 0;
// A line was gathered or a request placed: the flow file is there after.
bool FlowWanted = false;

bool StageLine(const SendContext& ctx, StrRef line) {
  if (!StageFlowLine(ctx.FlowName, line)) return false;
  LineEntry[LineCount++] = EntryIndex;
  FlowWanted = true;
  return true;
}

// A packet or qualifying bundle: copied into the outbound under a free name
// and entered with "^"; the "Sent" line keeps CrossPoint's name for it. A
// copy whose line could not be written is not sent: the run takes it back
// with the rest of the hand-over.
void SendCopy(const SendContext& ctx, StrRef path, StrRef fileName, NameForm form, int32_t size) {
  Str255 prefix = ctx.OutDir;
  prefix.Append('\\');
  Text<12> target;
  if (!FreeName(prefix, fileName, form, target) || StagedCount >= MaxStagedCopies) {
    AboutSkipCause(ctx.OutDir, "no free name there", false);
    Skipped("Error copying", fileName, true);
    return;
  }
  PathText targetPath = prefix.Ref();
  targetPath.Append(target);
  PathText planned;
  uint16_t slot = 0;
  if (!StageCopy(path, targetPath, form, false, slot, planned)) {
    AboutSkipCause(targetPath, nullptr);
    Skipped("Error copying", fileName, true);
    return;
  }
  Staged[StagedCount++] = StagedCopy{slot, EntryIndex};
  int32_t seconds = ElapsedSeconds();
  PathText copyPath = prefix.Ref();
  copyPath.Append(NamePart(planned));
  Str255 line;
  if (!StagedCopyLine(ctx, copyPath, NamePart(planned), line) || !StageLine(ctx, line)) {
    AboutSkipCause(ctx.FlowName, NoLine);
    Skipped("Error copying", fileName, true);
    return;
  }
  LogSent(NetcallLog, fileName, size, seconds);
}

// A request file goes into the outbound as well; one already there is
// extended instead. A Linux BSO mailer sends the request file of the
// node's own name: with host paths it takes the flow file's name.
void SendRequest(const SendContext& ctx, StrRef path, StrRef fileName, int32_t size) {
  PathText target = ctx.OutDir.Ref();
  target.Append('\\');
  if (ctx.HostPaths) {
    target.Append(SplitPath(ctx.FlowName).Name);
    target.Append(".req");
  } else {
    target.Append(fileName);
  }
  if (FileExists(target)) {
    if (!AppendTextFile(path, target)) {
      AboutSkipCause(target, "not extended");
      Skipped("Error copying", fileName, true);
    }
    return;
  }
  // Placed at once, behind its own barrier: a request is rare, and a second
  // one for the same node extends it.
  uint16_t slot = 0;
  PathText planned;
  if (!StageCopy(path, target, NameForm::Fixed, ctx.HostPaths, slot, planned)) {
    AboutSkipCause(target, nullptr);
    Skipped("File not found", fileName, true);
    return;
  }
  if (DosBarrier() != DosErr::None || !PlaceStagedCopy(slot)) {
    AboutSkipCause(target, nullptr);
    Skipped("Error copying", fileName, true);
    return;
  }
  FlowWanted = true;
  int32_t seconds = ElapsedSeconds();
  LogSent(NetcallLog, fileName, size, seconds);
}

// Sent from where it lies: the flow file names the entry's own path.
void SendByPath(const SendContext& ctx, StrRef path, StrRef fileName, int32_t size) {
  int32_t seconds = ElapsedSeconds();
  Str255 line;
  if (!FlowLine(ctx, "", path, line) || !StageLine(ctx, line)) {
    AboutSkipCause(ctx.FlowName, NoLine);
    Skipped("Error copying", fileName, true);
    return;
  }
  LogSent(NetcallLog, fileName, size, seconds);
}

// The second step. A failure fails its entries: the run takes the whole
// hand-over back at its end, as for any entry skipped.
void CompleteHandOver(const SendContext& ctx) {
  // What is taken back needs no names.
  if (EntrySkipped() || !FlowWanted) {
    DropStagedLines();
    return;
  }
  ForgetCause();
  if (!PrepareStagedLines(ctx.FlowName) || DosBarrier() != DosErr::None) {
    AboutSkipCause(ctx.FlowName, NoLine);
    for (uint16_t i = 0; i < LineCount; ++i) {
      EntryInHand = SendList.Entry[LineEntry[i]];
      Skipped("Error copying", EntryName(EntryInHand), true);
    }
    return;
  }
  for (uint16_t i = 0; i < StagedCount; ++i) {
    if (PlaceStagedCopy(Staged[i].Slot)) continue;
    AboutSkipCause(ctx.OutDir, nullptr);
    EntryInHand = SendList.Entry[Staged[i].Entry];
    Skipped("Error copying", EntryName(EntryInHand), true);
    return;
  }
  if (!AppendStagedLines() || DosBarrier() != DosErr::None) {
    AboutSkipCause(ctx.FlowName, "lines not appended");
    for (uint16_t i = 0; i < LineCount; ++i) {
      EntryInHand = SendList.Entry[LineEntry[i]];
      Skipped("Error copying", EntryName(EntryInHand), true);
    }
  }
}

// A lower kind of flow file takes the chosen name while it is free; only a
// file is taken over (a pipe or a directory of that name stays as it is).
void TakeOverLowerKind(StrRef lower, StrRef chosen) {
  FindData found;
  if (DosFindFirst(lower, Attr::FilesOnly, found) != DosErr::None) return;
  // The record on the disk before the name changes.
  if (!RecordRename(lower, chosen) || DosBarrier() != DosErr::None) return;
  RenameFile(lower, chosen);
}

bool QualifiesForCopy(char last) {
  if (ExtendedFileNames) return last >= 'A' && last <= 'Z';
  return last >= '0' && last <= '9';
}

// The name the log gives an entry: as DOS reads it.
Text<12> EntryName(StrRef path) {
  SplitName parts = SplitPath(path);
  Text<12> name = parts.Name.Ref();
  name.Append(parts.Ext);
  return name;
}

// What the next run may touch should this one be cut short.
void ListDirectories(StrRef outbound) {
  JournalDirectory(JournalDir::Outbound, outbound);
  JournalDirectory(JournalDir::InPath, GatewaySettings.InPath, GatewaySettings.InPathCut);
  JournalDirectory(JournalDir::MailPath, GatewaySettings.MailPath, GatewaySettings.MailPathCut);
  for (uint8_t i = 1; i <= InboundCount; ++i)
    JournalDirectory(JournalDir::Inbound + i - 1, GatewaySettings.Inbound[i], GatewaySettings.InboundCut[i]);
}

Str255 Joined(StrRef a, StrRef b, StrRef c) {
  Str255 t = a;
  t.Append(b);
  t.Append(c);
  return t;
}

}  // namespace

void SendOutgoing() {
  BeginSending();
  const BoxEntry& mainBox = BoxTable.Entry[MainBoxIndex];
  const int32_t mainZone = mainBox.Address.Zone;
  SendContext ctx;
  ctx.HostPaths = GatewaySettings.HostFlowPaths && HostHasOwnPaths(GatewaySettings.Outbound);
  const Spelling spelling = ctx.HostPaths ? Spelling::Bso : Spelling::Dos;
  const Str255 base =
      ctx.HostPaths ? HostSpelledBase(GatewaySettings.Outbound) : Str255(GatewaySettings.Outbound);
  ctx.Base = base.Ref();

  // Every name in the outbound directory is at most as long as the flow
  // file's: when that does not fit a path, as written and expanded, or the
  // outbound was cut when read, nothing goes there, and no directory is
  // made for it.
  const Str255 flowPath =
      FlowFileName(base, mainZone, CalledAddress, GatewaySettings.FlowFlavour, spelling);
  Str255 expanded;
  if (GatewaySettings.OutboundCut) {
    About("KOPPEL.INI: Outbound= longer than a path's 79 characters");
    FatalError(31, 3);
  }
  if (flowPath.Length() > PathText::Capacity ||
      (DosFullPath(flowPath, expanded) == DosErr::None && expanded.Length() > PathText::Capacity)) {
    AboutName(flowPath, ": longer than a path's 79 characters");
    FatalError(31, 3);
  }
  int32_t errorCode = 0;
  ctx.OutDir = OutboundDirectory(base, mainZone, CalledAddress, errorCode, spelling);
  if (errorCode > 0) {
    AboutFile(ctx.OutDir, static_cast<uint16_t>(errorCode));
    FatalError(31, 3);
  }
  ListDirectories(ctx.OutDir);

  // Before any look at the node's files: no mailer may be in session with it.
  ForgetCause();
  if (const char* reason = HoldCalledNode(flowPath)) {
    for (uint16_t i = 1; i <= SendList.Count; ++i) {
      EntryInHand = SendList.Entry[i];
      Skipped(reason, EntryName(EntryInHand), true);
    }
    NoteEntrySkipped();
    EndSending();
    return;
  }

  SweepTemporaries(ctx.OutDir);

  // The flow file: a higher kind that exists for the address wins.
  SplitName flow = SplitPath(flowPath);
  const Text<4>& flavour = GatewaySettings.FlowFlavour;
  if (TestMode) {
    Str255 trace = "Outfile will be: ";
    trace.Append(flavour);
    TracePrompt(trace);
  }
  // Told by McMail's spelling, whichever spelling the names are made in.
  Text<4> ext = UpperText(flow.Ext).Ref();
  if (flavour == "FLO" && FileExists(Joined(flow.Dir, flow.Name, ".CLO"))) ext = ".CLO";
  if ((flavour == "CLO" || flavour == "FLO") && FileExists(Joined(flow.Dir, flow.Name, ".ILO")))
    ext = ".ILO";
  ctx.FlowName = Joined(flow.Dir, flow.Name, spelling == Spelling::Bso ? LowerAz(ext).Ref() : ext.Ref());
  if (TestMode) {
    Str255 trace = "will create: ";
    trace.Append(ctx.FlowName);
    TracePrompt(trace);
  }

  // Lower kinds take the chosen name while it is free.
  if (ext == ".ILO") {
    TakeOverLowerKind(Joined(flow.Dir, flow.Name, ".FLO"), ctx.FlowName);
    TakeOverLowerKind(Joined(flow.Dir, flow.Name, ".CLO"), ctx.FlowName);
  } else if (ext == ".CLO") {
    TakeOverLowerKind(Joined(flow.Dir, flow.Name, ".FLO"), ctx.FlowName);
  }

  SetTextAttr(LogWindowColour);

  StagedCount = LineCount = 0;
  FlowWanted = false;
  for (uint16_t i = 1; i <= SendList.Count; ++i) {
    const PathText& path = SendList.Entry[i];
    const Text<12> fileName = EntryName(path);
    EntryInHand = path;
    EntryIndex = i;
    ForgetCause();

    if (SendList.Cut[i]) {
      NotFoundBy(fileName, "longer than a path's 79 characters, and never used cut");
      continue;
    }
    // CrossPoint lists files, never patterns.
    if (FindChar(path, '*') >= 0 || FindChar(path, '?') >= 0) {
      NotFoundBy(fileName, "an entry names one file, \"*\" and \"?\" are no names");
      continue;
    }
    // What the search does not find cannot be handed over, whatever its kind.
    FindData found;
    if (DosFindFirst(path, Attr::FilesOnly, found) != DosErr::None) {
      if (FileExists(path))
        NotFoundBy(fileName,
                   "no file DOS can read (a directory, a dead link, a pipe, a socket, a device, "
                   "2 GiB or more)");
      else
        Skipped("File not found", fileName, true);
      continue;
    }
    const int32_t size = found.Size;
    StartTimer();

    if (EndsWith(path, ".REQ")) {
      SendRequest(ctx, path, fileName, size);
      // A Linux BSO mailer sends the request file it finds in the outbound:
      // a line for it as well would send it twice.
      if (!ctx.HostPaths) SendByPath(ctx, path, fileName, size);
    } else if (EndsWith(path, ".PKT")) {
      if (size > EmptyPacketLimit) {
        SendCopy(ctx, path, fileName, NameForm::Packet, size);
      } else {
        Skipped("Empty PKT", fileName, false);
        if (!WriteLogLine(EmptyPacketLine(fileName, size))) {
          AboutLogFailure();
          FatalError(81, 255);
        }
      }
    } else if (EndsWithDayCode(path) && QualifiesForCopy(path.Last())) {
      StartTimer();
      SendCopy(ctx, path, fileName,
               ExtendedFileNames ? NameForm::BundleLetter : NameForm::BundleDigit, size);
    } else {
      SendByPath(ctx, path, fileName, size);
    }
  }
  CompleteHandOver(ctx);
  ForgetStagedNames();
  EndSending();
}
