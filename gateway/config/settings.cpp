// KOPPEL.INI: McMail's directories, the semaphore files, the flow flavour
// and the bundle prefix of every box.
#include "gateway/config/config.h"
#include "gateway/config/lines.h"
#include "gateway/errors/errors.h"
#include "gateway/helpers/helpers.h"

namespace {

struct ReadState {
  uint32_t MatchedPairs;                 // address line and box, counted per pair
  bool BoxMatched[MaxBoxes + 1];         // box has at least one address line
  bool TooManyInbound;
};

// Up to three comma-separated names; names the value does not reach keep
// their content, a fourth and further are ignored.
void SplitFlags(StrRef value) {
  uint8_t number = 1;
  StrRef rest = value;
  int comma;
  while ((comma = FindChar(rest, ',')) >= 0 && number < 4) {
    StrRef name = rest.Left(static_cast<uint16_t>(comma));
    GatewaySettings.SemaphoreNameCut[number] = !StoreWhole(GatewaySettings.SemaphoreNames[number], name);
    rest = rest.Sub(static_cast<uint16_t>(comma + 1));
    ++number;
  }
  if (number < 4 && FindChar(rest, ',') < 0)
    GatewaySettings.SemaphoreNameCut[number] =
        !StoreWhole(GatewaySettings.SemaphoreNames[number], rest);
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

void MatchAddressLine(StrRef line, ReadState& state) {
  int eq = FindChar(line, '=');
  StrRef before = eq < 0 ? StrRef(line.Ptr, 0) : line.Left(static_cast<uint16_t>(eq));
  FidoAddress address;
  if (!ParseAddress(before, address)) return;
  StrRef prefix = eq < 0 ? StrRef(line.Ptr, 0) : line.Sub(static_cast<uint16_t>(eq + 1));
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) {
    if (!SameAddress(BoxTable.Entry[i].Address, address)) continue;
    ++state.MatchedPairs;
    state.BoxMatched[i] = true;
    BoxTable.Entry[i].BundlePrefix = prefix;
  }
}

void HandleLine(StrRef line, ReadState& state) {
  if (StartsWithKey(line, "INBOUND=")) {
    // Mail in an inbound the table cannot hold would never be sorted:
    // refuse the file instead of leaving a directory out.
    if (InboundCount >= MaxInbound) {
      state.TooManyInbound = true;
    } else {
      // The "\" it is given at the end (below) must fit as well.
      Str255 dir = ValueAfterKey(line, "INBOUND=");
      ++InboundCount;
      GatewaySettings.Inbound[InboundCount] = dir;
      GatewaySettings.InboundCut[InboundCount] =
          dir.Length() + (dir.Last() == '\\' ? 0 : 1) > PathText::Capacity;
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
  if (StartsWithKey(line, "FLOWPATHS="))
    GatewaySettings.HostFlowPaths = UpperText(ValueAfterKey(line, "FLOWPATHS=")) == "HOST";
  MatchAddressLine(line, state);
}

}  // namespace

void ReadGatewaySettings() {
  GatewaySettings.Outbound.Clear();
  GatewaySettings.Inbound[1].Clear();
  GatewaySettings.SemaphoreDir.Clear();
  GatewaySettings.SemaphoreNames[1] = "MCMSCAN.ALL";
  GatewaySettings.SemaphoreNames[2].Clear();
  GatewaySettings.SemaphoreNames[3].Clear();
  GatewaySettings.FlowFlavour = "CLO";
  GatewaySettings.HostFlowPaths = false;
  GatewaySettings.OutboundCut = GatewaySettings.SemaphoreDirCut = false;
  for (bool& c : GatewaySettings.InboundCut) c = false;
  for (bool& c : GatewaySettings.SemaphoreNameCut) c = false;
  InboundCount = 0;
  ReadState state;
  state.MatchedPairs = 0;
  for (bool& m : state.BoxMatched) m = false;
  state.TooManyInbound = false;

  TextFile f;
  if (TextOpenRead(f, "KOPPEL.INI") != 0) FatalError(92, 9);
  Str255 line;
  while (NextConfigLine(f, line)) HandleLine(line, state);
  CloseConfigFile(f);

  if (state.TooManyInbound) FatalError(92, 9);
  bool everyBoxMatched = true;
  for (uint8_t i = 1; i <= BoxTable.Count; ++i)
    if (!state.BoxMatched[i]) everyBoxMatched = false;
  // Pairs are counted as such; a box without any address line would have
  // an empty prefix, which claims every bundle of the inbound.
  if (state.MatchedPairs != BoxTable.Count || !everyBoxMatched) FatalError(97, 9);
  if (GatewaySettings.Outbound.Empty()) FatalError(99, 9);
  if (GatewaySettings.Inbound[1].Empty()) FatalError(98, 9);

  DropTrailingBackslash(GatewaySettings.Outbound);
  DropTrailingBackslash(GatewaySettings.SemaphoreDir);
  for (uint8_t i = 1; i <= InboundCount; ++i)
    if (GatewaySettings.Inbound[i].Last() != '\\') GatewaySettings.Inbound[i].Append('\\');
}
