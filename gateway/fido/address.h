// FidoNet addresses: zone:net/node.point.
#pragma once

#include <cstdint>

#include "platform/text.h"

struct FidoAddress {
  int32_t Zone;
  int32_t Net;
  int32_t Node;
  int32_t Point;
};

// Equal in all four fields.
bool SameAddress(const FidoAddress& a, const FidoAddress& b);
// Optional leading blanks, optional sign, decimal digits or "$" and up to 8
// hexadecimal digits, nothing after; signed 32-bit range.
bool ParseNumber(StrRef text, int32_t& value);
// True exactly when text is an address; see the fields written on false.
bool ParseAddress(StrRef text, FidoAddress& address);
