// FidoNet addresses: zone:net/node.point.
#include "gateway/fido/address.h"

bool SameAddress(const FidoAddress& a, const FidoAddress& b) {
  return a.Zone == b.Zone && a.Net == b.Net && a.Node == b.Node && a.Point == b.Point;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseNumber(StrRef text, int32_t& value) {
  value = 0;
  uint16_t i = 0;
  while (i < text.Len && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.Len && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t magnitude = 0;
  if (i < text.Len && text[i] == '$') {
    ++i;
    if (i >= text.Len) return false;
    for (; i < text.Len; ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) return false;
      // Up to 8 significant digits: the 32-bit pattern of the value.
      if (magnitude > 0x0FFFFFFFu) return false;
      magnitude = (magnitude << 4) | static_cast<uint32_t>(d);
    }
  } else {
    if (i >= text.Len) return false;
    // The largest magnitude the signed 32-bit range allows for this sign.
    const uint32_t limit = negative ? 2147483648u : 2147483647u;
    for (; i < text.Len; ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return false;
      uint32_t d = static_cast<uint32_t>(c - '0');
      if (magnitude > (limit - d) / 10u) return false;
      magnitude = magnitude * 10u + d;
    }
  }
  if (negative) magnitude = 0u - magnitude;
  value = static_cast<int32_t>(magnitude);
  return true;
}

namespace {

// Converts the characters from..to (1-based, inclusive) of text; an empty
// range fails. A failing part leaves 0 in its field.
bool ParsePart(StrRef text, int from, int to, int32_t& field) {
  if (to < from) {
    field = 0;
    return false;
  }
  return ParseNumber(text.Sub(static_cast<uint16_t>(from - 1), static_cast<uint16_t>(to - from + 1)),
                     field);
}

}  // namespace

bool ParseAddress(StrRef text, FidoAddress& address) {
  int colon = FindChar(text, ':') + 1;  // 1-based positions, 0 for none
  if (colon <= 1) return false;
  int slash = FindChar(text, '/') + 1;
  if (slash <= 3) return false;
  int length = text.Len;
  int dot = FindChar(text, '.') + 1;
  if (dot == 0) dot = length + 1;

  bool ok = true;
  if (!ParsePart(text, 1, colon - 1, address.Zone)) ok = false;
  if (!ParsePart(text, colon + 1, slash - 1, address.Net)) ok = false;
  if (!ParsePart(text, slash + 1, dot - 1, address.Node)) ok = false;
  if (dot < length) {
    if (!ParsePart(text, dot + 1, length, address.Point)) ok = false;
  } else {
    address.Point = 0;
  }
  return ok;
}
