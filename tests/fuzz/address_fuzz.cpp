// ParseNumber and ParseAddress on any text: ParseNumber against a plain
// reading of its rules, and both taking back what they accepted, written
// out again in decimal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/fido/address.h"
#include "support.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Leading blanks, a sign, then decimal digits in the signed 32-bit range, or
// "$" and hexadecimal digits whose value has at most 8 significant digits
// (the 32-bit pattern, negated for "-").
bool Reference(std::string_view s, int32_t& value) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i == s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
      int d = HexValue(s[i]);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFu) return false;
    }
    uint32_t pattern = static_cast<uint32_t>(v);
    value = static_cast<int32_t>(negative ? 0u - pattern : pattern);
    return true;
  }
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string Decimal(int32_t v) { return DecimalText(v).CStr(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const StrRef ref(text.data(), static_cast<uint16_t>(size));

  int32_t value = 12345, expected = 0;
  const bool ok = ParseNumber(ref, value);
  const bool want = Reference(text, expected);
  FUZZ_CHECK(ok == want, text);
  if (ok) {
    FUZZ_CHECK(value == expected, text);
    int32_t again = 0;
    const std::string d = Decimal(value);
    FUZZ_CHECK(ParseNumber(StrRef(d.c_str()), again) && again == value, d);
  } else {
    FUZZ_CHECK(value == 0, text);
  }

  FidoAddress a{-7, -7, -7, -7};
  if (ParseAddress(ref, a)) {
    const std::string written =
        Decimal(a.Zone) + ":" + Decimal(a.Net) + "/" + Decimal(a.Node) + "." + Decimal(a.Point);
    FidoAddress b{-9, -9, -9, -9};
    FUZZ_CHECK(ParseAddress(StrRef(written.c_str()), b) && SameAddress(a, b), text + " -> " + written);
  }
  return 0;
}
