// KOPPEL.INI: McMail's directories, the semaphore files, the flow flavour
// and the bundle prefix of every box.
#include "gateway/config/config.h"
#include "gateway/config/lines.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/helpers/helpers.h"
#include "platform/services.h"

namespace {

struct ReadState {
  uint16_t BoxLines[MaxBoxes + 1];       // address lines of each box
  bool TooManyInbound;
  uint16_t LineNumber;                   // of the line in hand
  uint16_t TooManyInboundLine;           // the first Inbound= the table cannot hold
};

#ifndef KOPPEL_NO_HOST_NOTES
// Each inbound's line as read, for WarnMissingInbound.
uint16_t InboundLineNumber[MaxInbound + 1];
Str255 InboundLine[MaxInbound + 1];

void KeepInboundLine(uint8_t i, uint16_t number, StrRef line) {
  InboundLineNumber[i] = number;
  InboundLine[i] = line;
}
#else
inline void KeepInboundLine(uint8_t, uint16_t, StrRef) {}
#endif

// Every key a KOPPEL.INI line may start with.
const char* const Keys[] = {"OUTBOUND=",  "INBOUND=",  "SEMAPHORE=", "FLAGS=",   "CRASHFLAVOUR=",
                            "FLOWPATHS=", "BUSYWAIT=", "BUSYAGE=", "HOSTDRIVE="};

// Up to three comma-separated names, each cut to 12 characters as a file
// name is when read; names the value does not reach keep their content, a
// fourth and further are ignored.
void SplitFlags(StrRef value) {
  uint8_t number = 1;
  StrRef rest = value;
  int comma;
  while ((comma = FindChar(rest, ',')) >= 0 && number < 4) {
    GatewaySettings.SemaphoreNames[number] = rest.Left(static_cast<uint16_t>(comma));
    rest = rest.Sub(static_cast<uint16_t>(comma + 1));
    ++number;
  }
  if (number < 4 && FindChar(rest, ',') < 0) GatewaySettings.SemaphoreNames[number] = rest;
}

// A directory, whose trailing "\" goes at the end (below); false when the
// rest does not fit.
bool StoreDirectory(PathText& path, StrRef value) {
  path = value;
  return value.Len - (value.Last() == '\\' ? 1 : 0) <= PathText::Capacity;
}

void DropTrailingBackslash(PathText& path) {
  if (!path.Empty() && path.Last() == '\\') path.Cut(path.Length() - 1);
}

// A drive's root, or a drive alone (its current directory, whatever that
// is when the mailer looks): no place for an outbound, whose zone
// directories lie beside it.
bool NamesARoot(StrRef dir) {
  uint16_t n = dir.Len;
  if (n > 0 && (dir[n - 1] == '\\' || dir[n - 1] == '/')) --n;
  return n == 0 || (n == 2 && dir[1] == ':');
}

void SetFlavour(StrRef value) {
  char c = value.Empty() ? '\0' : value[0];
  c = UpperAz(c);
  if (c == 'I')
    GatewaySettings.FlowFlavour = "ILO";
  else if (c == 'F')
    GatewaySettings.FlowFlavour = "FLO";
  else
    GatewaySettings.FlowFlavour = "CLO";
}

// A known key whose value the run cannot use: named, and the default kept.
void UnusableValue(const ReadState& state, StrRef line, const char* reason) {
  AboutLine("KOPPEL.INI", state.LineNumber, line, reason);
  NoteWarning();
}

// The line's number of 0 to 65535 for key; anything else leaves the default.
void SetCount(StrRef line, StrRef key, uint16_t& count, const ReadState& state) {
  if (!StartsWithKey(line, key)) return;
  int32_t v;
  if (ParseNumber(ValueAfterKey(line, key), v) && v >= 0 && v <= 0xFFFF)
    count = static_cast<uint16_t>(v);
  else
    UnusableValue(state, line, "not a number of 0 to 65535, the default kept");
}

// HostDrive=C:,/home/hans/dos: the folder an emulator mounts the drive
// from, one line per drive; a later line for a drive replaces its folder.
void SetHostDrive(StrRef line, const ReadState& state) {
  const Str255 text = ValueAfterKey(line, "HOSTDRIVE=");
  const StrRef value = text.Ref();
  const char letter = UpperAz(value.Len > 0 ? value[0] : '\0');
  StrRef folder = value.Sub(3);
  if (folder.Last() == '/') folder = folder.Left(folder.Len - 1);
  // A control character could not stand in a flow file's line.
  bool plain = true;
  for (uint16_t i = 0; i < folder.Len; ++i) plain = plain && static_cast<uint8_t>(folder[i]) >= 0x20;
  if (value.Len < 4 || letter < 'A' || letter > 'Z' || value[1] != ':' || value[2] != ',' ||
      value[3] != '/' || !plain || folder.Len > decltype(HostDriveRecord::Folder)::Capacity) {
    UnusableValue(state, line, "not a drive, a comma and a host folder, ignored");
    return;
  }
  HostDriveRecord* slot = nullptr;
  for (HostDriveRecord& d : HostDrive::Drives)
    if (d.Letter == letter || (d.Letter == '\0' && !slot)) slot = &d;
  if (!slot) {
    UnusableValue(state, line, "a fifth drive, ignored");
    return;
  }
  slot->Letter = letter;
  slot->Folder = folder;
}

void MatchAddressLine(StrRef line, ReadState& state) {
  int eq = FindChar(line, '=');
  StrRef before = eq < 0 ? StrRef(line.Ptr, 0) : line.Left(static_cast<uint16_t>(eq));
  FidoAddress address;
  if (!ParseAddress(before, address)) return;
  StrRef prefix = eq < 0 ? StrRef(line.Ptr, 0) : line.Sub(static_cast<uint16_t>(eq + 1));
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) {
    if (!SameAddress(BoxTable.Entry[i].Address, address)) continue;
    ++state.BoxLines[i];
    BoxTable.Entry[i].BundlePrefix = prefix;
  }
}

void HandleLine(StrRef line, ReadState& state) {
  if (StartsWithKey(line, "INBOUND=")) {
    // Mail in an inbound the table cannot hold would never be sorted:
    // refuse the file instead of leaving a directory out.
    if (InboundCount >= MaxInbound) {
      if (!state.TooManyInbound) state.TooManyInboundLine = state.LineNumber;
      state.TooManyInbound = true;
    } else {
      // The "\" it is given at the end (below) must fit as well.
      Str255 dir = ValueAfterKey(line, "INBOUND=");
      ++InboundCount;
      GatewaySettings.Inbound[InboundCount] = dir;
      GatewaySettings.InboundCut[InboundCount] =
          dir.Length() + (dir.Last() == '\\' ? 0 : 1) > PathText::Capacity;
      KeepInboundLine(InboundCount, state.LineNumber, line);
    }
  }
  if (StartsWithKey(line, "OUTBOUND="))
    GatewaySettings.OutboundCut =
        !StoreDirectory(GatewaySettings.Outbound, ValueAfterKey(line, "OUTBOUND="));
  if (StartsWithKey(line, "SEMAPHORE="))
    GatewaySettings.SemaphoreDirCut =
        !StoreDirectory(GatewaySettings.SemaphoreDir, ValueAfterKey(line, "SEMAPHORE="));
  if (StartsWithKey(line, "FLAGS=")) SplitFlags(ValueAfterKey(line, "FLAGS="));
  if (StartsWithKey(line, "CRASHFLAVOUR=")) SetFlavour(ValueAfterKey(line, "CRASHFLAVOUR="));
  // Anything but "Host" keeps the lines as McMail reads them.
  if (StartsWithKey(line, "FLOWPATHS=")) {
    const Str255 mode = UpperText(ValueAfterKey(line, "FLOWPATHS="));
    GatewaySettings.HostFlowPaths = mode == "HOST";
    if (mode != "HOST" && mode != "DOS") UnusableValue(state, line, "neither DOS nor Host, DOS kept");
  }
  SetCount(line, "BUSYWAIT=", GatewaySettings.BusyWait, state);
  SetCount(line, "BUSYAGE=", GatewaySettings.BusyAge, state);
  if (StartsWithKey(line, "HOSTDRIVE=")) SetHostDrive(line, state);
  MatchAddressLine(line, state);
}

}  // namespace

#ifndef KOPPEL_NO_HOST_NOTES
void WarnMissingInbound(uint8_t i) {
  AboutLine("KOPPEL.INI", InboundLineNumber[i], InboundLine[i],
            "no such directory, no mail is taken up from there");
  NoteWarning();
}
#endif

bool KnownSettingsLine(StrRef line) {
  if (line.Empty() || line[0] == ';') return true;
  for (const char* key : Keys)
    if (StartsWithKey(line, key)) return true;
  int eq = FindChar(line, '=');
  FidoAddress address;
  return eq >= 0 && ParseAddress(line.Left(static_cast<uint16_t>(eq)), address);
}

void ReadGatewaySettings() {
  GatewaySettings.Outbound.Clear();
  GatewaySettings.Inbound[1].Clear();
  GatewaySettings.SemaphoreDir.Clear();
  GatewaySettings.SemaphoreNames[1] = "MCMSCAN.ALL";
  GatewaySettings.SemaphoreNames[2].Clear();
  GatewaySettings.SemaphoreNames[3].Clear();
  GatewaySettings.FlowFlavour = "CLO";
  GatewaySettings.HostFlowPaths = false;
  GatewaySettings.BusyWait = 30;
  GatewaySettings.BusyAge = 12;
  for (HostDriveRecord& d : HostDrive::Drives) d.Letter = '\0';
  GatewaySettings.OutboundCut = GatewaySettings.SemaphoreDirCut = false;
  for (bool& c : GatewaySettings.InboundCut) c = false;
  InboundCount = 0;
  ReadState state;
  for (uint16_t& n : state.BoxLines) n = 0;
  state.TooManyInbound = false;
  state.LineNumber = 0;
  state.TooManyInboundLine = 0;

  TextFile f;
  uint16_t code = TextOpenRead(f, "KOPPEL.INI");
  if (code != 0) {
    AboutFile("KOPPEL.INI", code);
    FatalError(92, 9);
  }
  Str255 line;
  while (NextConfigLine(f, line)) {
    ++state.LineNumber;
    // Read as before; a line that says nothing to the program is named.
    if (!KnownSettingsLine(line)) {
      AboutLine("KOPPEL.INI", state.LineNumber, line, "unknown line, ignored");
      NoteWarning();
    }
    HandleLine(line, state);
  }
  CloseConfigFile(f);

  if (state.TooManyInbound) {
    AboutLine("KOPPEL.INI", state.TooManyInboundLine, "", "a fifth Inbound= line");
    FatalError(92, 9);
  }
  // Exactly one line per box: a box without one would have an empty
  // prefix, which claims every bundle of the inbound.
  for (uint8_t i = 1; i <= BoxTable.Count; ++i)
    if (state.BoxLines[i] != 1) {
      AboutName(BoxTable.Entry[i].BoxName, state.BoxLines[i] == 0
                                               ? ".BFG: no address line for it in KOPPEL.INI"
                                               : ".BFG: more than one address line in KOPPEL.INI");
      FatalError(97, 9);
    }
  if (GatewaySettings.Outbound.Empty()) {
    About("KOPPEL.INI: no Outbound= value");
    FatalError(99, 9);
  }
  if (GatewaySettings.Inbound[1].Empty()) {
    About("KOPPEL.INI: no Inbound= value");
    FatalError(98, 9);
  }

  DropTrailingBackslash(GatewaySettings.Outbound);
  if (NamesARoot(GatewaySettings.Outbound)) {
    About("KOPPEL.INI: Outbound= names a drive's root, not a directory below it");
    FatalError(99, 9);
  }
  DropTrailingBackslash(GatewaySettings.SemaphoreDir);
  for (uint8_t i = 1; i <= InboundCount; ++i)
    if (GatewaySettings.Inbound[i].Last() != '\\') GatewaySettings.Inbound[i].Append('\\');
}
