// Inbound sorting: mail bundles and packets in McMail's inbound go into the
// spool directory of the box they belong to.
#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/log/log.h"
#include "gateway/transfer/transfer.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

constexpr uint16_t DestNodeOffset = 2;
constexpr uint16_t DestNetOffset = 22;
constexpr uint16_t DestZoneOffset = 36;

uint16_t Word(const uint8_t (&header)[PacketHeaderSize], uint16_t offset) {
  return static_cast<uint16_t>(header[offset] | (header[offset + 1] << 8));
}

bool SameField(int32_t field, uint16_t value) {
  return field >= 0 && field <= 65535 && field == static_cast<int32_t>(value);
}

}  // namespace

uint8_t BoxOfBundle(StrRef name) {
  uint8_t box = MainBoxIndex;
  for (uint8_t i = 1; i <= BoxTable.Count; ++i)
    if (StartsWithKey(name, BoxTable.Entry[i].BundlePrefix)) box = i;
  return box;
}

uint8_t BoxOfPacket(StrRef path) {
  uint8_t header[PacketHeaderSize];
  if (!ProbePacket(path, header)) return MainBoxIndex;
  uint16_t zone = Word(header, DestZoneOffset);
  uint16_t net = Word(header, DestNetOffset);
  uint16_t node = Word(header, DestNodeOffset);
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) {
    const FidoAddress& a = BoxTable.Entry[i].Address;
    if (SameField(a.Zone, zone) && SameField(a.Net, net) && SameField(a.Node, node)) return i;
  }
  return MainBoxIndex;
}

namespace {

void MoveToSpool(StrRef source, StrRef name, uint8_t box) {
  Text<12> spool = SpoolDirectory(box);
  PathText prefix = spool.Ref();
  prefix.Append('\\');
  Text<12> target;
  if (!FreeName(prefix, name, MailNameForm(name), target)) {
    AboutPath(spool, name, "no free name there");
    FatalError(10, 1);
  }
  PathText targetPath = prefix.Ref();
  targetPath.Append(target);
  PathText placed = MoveOrFail(source, targetPath, MailNameForm(name), 10);
  StrRef placedName = NamePart(placed);
  if (SameText(placedName, name)) {
    LogMoved(NetcallLog, source, spool);
  } else {
    PathText shown = prefix;
    shown.Append(placedName);
    LogMovedAs(NetcallLog, source, shown);
  }
}

}  // namespace

// The header from the first block the move's copy reads ahead.
bool ProbePacket(StrRef path, uint8_t (&header)[PacketHeaderSize]) {
  const uint8_t* first;
  uint16_t got, code;
  if (!OpenAhead(path, first, got, code)) return false;
  if (code != DosErr::None) RunError(code);
  if (got < PacketHeaderSize) return false;
  CopyBytes(header, first, PacketHeaderSize);
  return true;
}

void SortInbound() {
  ForEachInboundFile([](StrRef dir, const FindData& found) {
    StrRef name = found.NameRef();
    const bool bundle = IsInboundBundle(name);
    if (!bundle && !IsPacketName(name)) return;
    PathText source;
    if (!JoinPath(dir, name, source)) {
      AboutPath(dir, name, PathTooLong);
      FatalError(10, 1);
    }
    MoveToSpool(source, name, bundle ? BoxOfBundle(name) : BoxOfPacket(source));
  }, WarnMissingInbound);
  FlushMovesOrFail(10);
}
