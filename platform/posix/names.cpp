// The DOS view of host names: code page 437 mapping, 8.3 names and their
// short aliases, DOS wildcards.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/posix/cp437.h"
#include "platform/posix/host_fs.h"
#include "platform/text.h"
#include "platform/posix/names.h"

namespace DosView {

// --- Code page 437 -------------------------------------------------------

bool HostToCp437(std::string_view host, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < host.size()) {
    int32_t cp = Cp437::DecodeUtf8(host, i);
    if (cp < 0) return false;
    int b = Cp437::FromUnicode(static_cast<char32_t>(cp));
    if (b < 0) return false;
    out += static_cast<char>(b);
  }
  return true;
}

std::string Cp437ToHost(std::string_view dos) {
  // Names: bytes below 0x80 are themselves (DOS refuses the control codes
  // in names anyway); the upper half is its Unicode character.
  size_t ascii = 0;
  while (ascii < dos.size() && static_cast<uint8_t>(dos[ascii]) < 0x80) ++ascii;
  std::string out(dos.substr(0, ascii));
  for (size_t i = ascii; i < dos.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(dos[i]);
    Cp437::AppendUtf8(out, b < 0x80 ? static_cast<char32_t>(b) : Cp437::Glyph(b));
  }
  return out;
}

uint8_t FoldByte(uint8_t b) {
  if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 32);
  switch (b) {
    case 0x84: return 0x8E;  // ä Ä
    case 0x94: return 0x99;  // ö Ö
    case 0x81: return 0x9A;  // ü Ü
    case 0x82: return 0x90;  // é É
    case 0x86: return 0x8F;  // å Å
    case 0x91: return 0x92;  // æ Æ
    case 0x87: return 0x80;  // ç Ç
    case 0xA4: return 0xA5;  // ñ Ñ
    default: return b;
  }
}

std::string Fold(std::string_view dos) {
  std::string out(dos);
  for (char& c : out) c = static_cast<char>(FoldByte(static_cast<uint8_t>(c)));
  return out;
}

// --- Names ----------------------------------------------------------------

bool ForbiddenInComponent(uint8_t b) {
  if (b < 0x20) return true;
  switch (b) {
    case ':': case '*': case '?': case '"': case '<': case '>': case '|':
    case '\\': case '/':
      return true;
    default:
      return false;
  }
}

namespace {

// Characters an 8.3 name cannot hold (besides the one dot).
bool ForbiddenInShortName(uint8_t b) {
  if (b <= 0x20 || b == 0x7F) return true;
  switch (b) {
    case '"': case '*': case '+': case ',': case '/': case ':': case ';':
    case '<': case '=': case '>': case '?': case '[': case '\\': case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// A name in the 11-character form of a directory entry; a pattern's "*"
// fills the rest of its part with "?".
void ElevenChars(std::string_view s, char out[11], bool pattern) {
  std::memset(out, ' ', 11);
  if (s == "." || s == "..") {
    std::memcpy(out, s.data(), s.size());
    return;
  }
  size_t i = 0;
  int k = 0;
  for (; i < s.size() && s[i] != '.'; ++i) {
    if (pattern && s[i] == '*') {
      while (k < 8) out[k++] = '?';
      while (i < s.size() && s[i] != '.') ++i;
      break;
    }
    if (k < 8) out[k++] = s[i];
  }
  if (i < s.size() && s[i] == '.') ++i;
  k = 8;
  for (; i < s.size() && s[i] != '.'; ++i) {
    if (pattern && s[i] == '*') {
      while (k < 11) out[k++] = '?';
      break;
    }
    if (k < 11) out[k++] = s[i];
  }
}

}  // namespace

bool IsShortName(std::string_view dos) {
  if (dos.empty() || dos[0] == '.') return false;
  size_t dot = dos.find('.');
  std::string_view base = dos.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : dos.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) return false;
  for (char c : base)
    if (ForbiddenInShortName(static_cast<uint8_t>(c)) || c == '.') return false;
  for (char c : ext)
    if (ForbiddenInShortName(static_cast<uint8_t>(c)) || c == '.') return false;
  return true;
}

std::string UpperAz(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ::UpperAz(c);
  return out;
}

bool HasWildcards(std::string_view s) {
  return s.find('*') != std::string_view::npos || s.find('?') != std::string_view::npos;
}

bool WildMatch(std::string_view pattern, std::string_view name) {
  char p[11], n[11];
  ElevenChars(pattern, p, true);
  ElevenChars(name, n, false);
  for (int i = 0; i < 11; ++i) {
    if (p[i] == '?') continue;
    if (FoldByte(static_cast<uint8_t>(p[i])) != FoldByte(static_cast<uint8_t>(n[i]))) return false;
  }
  return true;
}

// --- Aliases --------------------------------------------------------------

std::string PlainName(const std::string& host, bool& rep, std::string& cp) {
  rep = HostToCp437(host, cp);
  if (rep && IsShortName(cp)) return UpperAz(cp);
  return std::string();
}

std::string MakeAlias(std::string_view host, const std::unordered_map<std::string, std::string>& taken) {
  // The characters of the name as code points (a byte that is not UTF-8
  // counts as one unusable character).
  std::vector<int32_t> cps;
  for (size_t i = 0; i < host.size();) cps.push_back(Cp437::DecodeUtf8(host, i));
  size_t start = 0;
  while (start < cps.size() && cps[start] == '.') ++start;
  size_t lastDot = cps.size();
  for (size_t i = cps.size(); i > start; --i)
    if (cps[i - 1] == '.') {
      lastDot = i - 1;
      break;
    }
  auto convert = [](int32_t cp, std::string& out) {
    if (cp == ' ' || cp == '.') return;
    int b = cp < 0 ? -1 : Cp437::FromUnicode(static_cast<char32_t>(cp));
    if (b < 0 || ForbiddenInShortName(static_cast<uint8_t>(b))) b = '_';
    out += static_cast<char>(FoldByte(static_cast<uint8_t>(b)));
  };
  std::string base, ext;
  for (size_t i = start; i < lastDot && base.size() < 6; ++i) convert(cps[i], base);
  for (size_t i = lastDot + 1; i < cps.size() && ext.size() < 3; ++i) convert(cps[i], ext);
  if (base.empty()) base = "_";
  for (unsigned n = 1;; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string cand = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail;
    if (!ext.empty()) cand += "." + ext;
    if (!taken.count(Fold(cand))) return cand;
  }
}

}  // namespace DosView

namespace HostFs {
bool Utf8ToCp437(std::string_view utf8, std::string& cp437) { return DosView::HostToCp437(utf8, cp437); }
}  // namespace HostFs
