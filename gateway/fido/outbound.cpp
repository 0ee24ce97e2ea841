// Names in McMail's outbound, derived from an address in hexadecimal.
#include "gateway/fido/outbound.h"

#include "gateway/helpers/helpers.h"

#include "platform/services.h"

Str255 HexText(int32_t value, int32_t minWidth) {
  // Only positive values give digits, without leading zeros.
  Text<8> digits;
  if (value > 0) {
    digits = HexDigits(static_cast<uint32_t>(value), 8);
    uint16_t zeros = 0;
    while (digits[zeros] == '0') ++zeros;
    digits = digits.Ref().Sub(zeros);
  }
  Str255 t;
  for (int32_t i = digits.Length(); i < minWidth && i < Str255::Capacity; ++i) t.Append('0');
  t.Append(digits);
  return t;
}

namespace {

struct NameParts {
  Text<3> Zone;
  Text<4> Net;
  Text<4> Node;
  Text<8> Point;
};

// Each part cut to its width, keeping the leading digits.
NameParts MakeParts(int32_t mainZone, const FidoAddress& address) {
  NameParts p;
  if (address.Zone != mainZone) p.Zone = HexText(address.Zone, 3);
  p.Net = HexText(address.Net, 4);
  p.Node = HexText(address.Node, 4);
  if (address.Point != 0) p.Point = HexText(address.Point, 8);
  return p;
}

}  // namespace

Str255 OutboundDirectory(StrRef base, int32_t mainZone, const FidoAddress& address,
                         int32_t& errorCode) {
  NameParts p = MakeParts(mainZone, address);
  errorCode = 0;
  Str255 dir(base);
  dir.Append('.');
  dir.Append(p.Zone);
  uint16_t code = MakeDirectory(dir);
  if (code != DosErr::None) errorCode = code;
  if (address.Point > 0) {
    dir.Append('\\');
    dir.Append(p.Net);
    dir.Append(p.Node);
    dir.Append(".PNT");
    code = MakeDirectory(dir);
    if (code != DosErr::None) errorCode = code;
  }
  return dir;
}

Str255 FlowFileName(StrRef base, int32_t mainZone, const FidoAddress& address, StrRef flavour) {
  NameParts p = MakeParts(mainZone, address);
  Str255 name(base);
  name.Append('.');
  name.Append(p.Zone);
  name.Append('\\');
  name.Append(p.Net);
  name.Append(p.Node);
  if (address.Point > 0) {
    name.Append(".PNT\\");
    name.Append(p.Point);
  }
  name.Append('.');
  name.Append(flavour.Left(4));
  return name;
}
