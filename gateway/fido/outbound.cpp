// Names in McMail's outbound, derived from an address in hexadecimal.
#include "gateway/fido/outbound.h"

#include "gateway/helpers/helpers.h"

#include "platform/services.h"

// Turns a FidoNet address into the directory and flow file names of an outbound tree. Zone, net,
// node and point each become padded hexadecimal text, are cut to fixed widths, and are put in
// lower case for the Bso spelling. The directory and flow file functions build on the same parts,
// so their paths agree when given the same base, main zone and spelling. Only the directory
// function touches the disk to create anything; the host spelling is looked up separately and
// yields a base to pass in.
Str255 HexText(int32_t value, int32_t minWidth) {
  // Only positive values give digits, without leading zeros.
  Text<8> digits;
  if (value > 0) {
    digits = HexDigits(static_cast<uint32_t>(value), 8);
    // The scan needs no bound: a positive value has at least one nonzero digit. 5030 gives
    // "000013A6", so four zeros go and "13A6" stays.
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
NameParts MakeParts(int32_t mainZone, const FidoAddress& address, Spelling spelling) {
  NameParts p;
  // The main zone leaves this part empty, so its directory is the base with a bare dot; zone 2
  // beside another main zone gives "002".
  if (address.Zone != mainZone) p.Zone = HexText(address.Zone, 3);
  p.Net = HexText(address.Net, 4);
  p.Node = HexText(address.Node, 4);
  if (address.Point != 0) p.Point = HexText(address.Point, 8);
  if (spelling == Spelling::Bso) {
    p.Zone = LowerAz(p.Zone);
    p.Net = LowerAz(p.Net);
    p.Node = LowerAz(p.Node);
    p.Point = LowerAz(p.Point);
  }
  return p;
}

StrRef PointExtension(Spelling spelling) { return spelling == Spelling::Bso ? ".pnt" : ".PNT"; }

}  // namespace

Str255 LowerAz(StrRef text) {
  Str255 t;
  for (uint16_t i = 0; i < text.Len; ++i) {
    char c = text[i];
    t.Append(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return t;
}

namespace {

// The same name in ASCII but for the case of a to z: a host name of other
// bytes is no spelling of a DOS text.
bool SameAsciiName(StrRef host, StrRef dos) {
  if (host.Len != dos.Len) return false;
  for (uint16_t i = 0; i < host.Len; ++i) {
    char h = host[i];
    char d = dos[i];
    if (static_cast<uint8_t>(h) >= 0x80 || UpperAz(h) != UpperAz(d)) return false;
  }
  return true;
}

}  // namespace

Str255 HostSpelledBase(StrRef base) {
  Text<255> host;
  if (DosHostPath(base, host) != DosErr::None) return base;
  StrRef hostLast = NamePart(host);
  StrRef dosLast = NamePart(base);
  if (dosLast.Len == 0 || !SameAsciiName(hostLast, dosLast)) return base;
  // Only the last component comes from the host path; the directory before it stays the DOS text
  // the caller gave.
  Str255 spelled = base.Left(static_cast<uint16_t>(base.Len - dosLast.Len));
  spelled.Append(hostLast);
  return spelled;
}

Str255 OutboundDirectory(StrRef base, int32_t mainZone, const FidoAddress& address,
                         int32_t& errorCode, Spelling spelling) {
  NameParts p = MakeParts(mainZone, address, spelling);
  errorCode = 0;
  Str255 dir(base);
  dir.Append('.');
  dir.Append(p.Zone);
  // The zone directory comes first because the point directory lies inside it. One that already
  // exists counts as success.
  uint16_t code = MakeDirectory(dir);
  if (code != DosErr::None) errorCode = code;
  if (address.Point > 0) {
    dir.Append('\\');
    dir.Append(p.Net);
    dir.Append(p.Node);
    dir.Append(PointExtension(spelling));
    code = MakeDirectory(dir);
    // Set only on failure, so an earlier zone error survives a point directory that succeeds.
    if (code != DosErr::None) errorCode = code;
  }
  return dir;
}

Str255 FlowFileName(StrRef base, int32_t mainZone, const FidoAddress& address, StrRef flavour,
                    Spelling spelling) {
  NameParts p = MakeParts(mainZone, address, spelling);
  Str255 name(base);
  name.Append('.');
  name.Append(p.Zone);
  name.Append('\\');
  name.Append(p.Net);
  name.Append(p.Node);
  // With base "C:\OUT", main zone 2 and flavour "FLO", 2:5030/12.3 gives
  // "C:\OUT.\13A6000C.PNT\00000003.FLO"; without the point it is "C:\OUT.\13A6000C.FLO".
  if (address.Point > 0) {
    name.Append(PointExtension(spelling));
    name.Append('\\');
    name.Append(p.Point);
  }
  name.Append('.');
  const StrRef ext = flavour.Left(4);
  if (spelling == Spelling::Bso)
    name.Append(LowerAz(ext));
  else
    name.Append(ext);
  return name;
}
