// DOS paths on the host: drive, components and separators as DOS reads
// them, resolved component by component through the directory cache.
#include <string>
#include <vector>

#include "platform/posix/breaks.h"
#include "platform/posix/dir_cache.h"
#include "platform/posix/names.h"
#include "platform/posix/paths.h"
#include "platform/services.h"

namespace DosView {

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string out;
  const bool root = dir.empty() || dir == "/";
  out.reserve((root ? 0 : dir.size()) + 1 + name.size());
  if (!root) out = dir;
  out += '/';
  out += name;
  return out;
}

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

Parsed ParsePath(StrRef path) {
  Parsed p;
  uint16_t i = 0;
  if (path.Len >= 2 && path[1] == ':') {
    char drive = path[0];
    drive = ::UpperAz(drive);
    if (drive != 'C') {
      p.Err = DosErr::InvalidDrive;
      return p;
    }
    i = 2;
  }
  p.Absolute = i < path.Len && IsSeparator(path[i]);
  p.Tokens.reserve(8);
  while (i < path.Len) {
    while (i < path.Len && IsSeparator(path[i])) ++i;
    uint16_t start = i;
    while (i < path.Len && !IsSeparator(path[i])) ++i;
    if (i > start) p.Tokens.emplace_back(path.Ptr + start, i - start);
  }
  p.TrailingSeparator = path.Len > 0 && IsSeparator(path[path.Len - 1]);
  return p;
}

std::string_view CutTrailingDots(std::string_view token) {
  size_t n = token.size();
  while (n > 0 && token[n - 1] == '.') --n;
  return token.substr(0, n);
}

bool PathComps(const Parsed& p, std::vector<Comp>& comps, bool cutDots) {
  comps.clear();
  bool cwdKnown = true;
  const std::vector<std::string>* cwd = p.Absolute ? nullptr : CurrentDirectory();
  comps.reserve((cwd ? cwd->size() : 0) + p.Tokens.size());
  if (!p.Absolute) {
    cwdKnown = cwd != nullptr;
    if (cwd)
      for (const std::string& c : *cwd) comps.push_back(Comp{c, true});
  }
  for (std::string_view tok : p.Tokens) {
    if (tok == ".") continue;
    if (tok == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(Comp{cutDots ? CutTrailingDots(tok) : tok, false});
  }
  return cwdKnown;
}

std::string Target::Host() const {
  if (IsRoot) return "/";
  return JoinHost(ParentHost, Exists ? Found.Host : Cp437ToHost(FinalDos));
}

namespace {
bool ValidName(std::string_view name, bool allowWild) {
  if (name.empty()) return false;
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    if (allowWild && (c == '*' || c == '?')) continue;
    if (ForbiddenInComponent(b)) return false;
  }
  return true;
}
}  // namespace

Target Resolve(StrRef path, bool allowWild) {
  Target t;
  Parsed p = ParsePath(path);
  if (p.Err) {
    t.Err = p.Err;
    return t;
  }
  std::vector<Comp> comps;
  if (!PathComps(p, comps)) {
    t.Err = DosErr::PathNotFound;
    return t;
  }
  if (comps.empty()) {
    t.IsRoot = true;
    t.ParentHost.assign(1, '/');  // not = "/": GCC 12 warns falsely (-Wrestrict)
    t.Exists = true;
    t.FinalValid = true;
    return t;
  }
  std::string& dir = t.ParentHost;
  dir.reserve(128);
  dir.assign(1, '/');
  for (size_t i = 0; i + 1 < comps.size(); ++i) {
    const Comp& c = comps[i];
    std::string_view host = c.Text;
    if (!c.IsHost) {
      const std::string* found = ValidName(c.Text, false) ? LookUpHost(dir, c.Text) : nullptr;
      if (!found) {
        t.ParentHost.clear();
        t.Err = DosErr::PathNotFound;
        return t;
      }
      host = *found;
    }
    if (dir.size() > 1) dir += '/';
    dir += host;
  }
  const Comp& last = comps.back();
  if (last.IsHost) {
    std::string dos;
    t.FinalValid = true;
    t.Found.Host = last.Text;
    if (!DosNameOf(dir, t.Found.Host, dos)) {
      HostToCp437(last.Text, dos);
    }
    t.Found.Dos = dos;
    t.FinalDos = dos;
    t.Exists = true;
    return t;
  }
  t.FinalDos = last.Text;
  t.FinalWild = HasWildcards(last.Text);
  t.FinalValid = ValidName(last.Text, allowWild);
  if (t.FinalValid && !t.FinalWild) {
    bool missing;
    t.Exists = LookUp(dir, last.Text, t.Found, missing);
    if (missing) t.Err = DosErr::PathNotFound;
  } else {
    if (!DirectoryExists(dir)) t.Err = DosErr::PathNotFound;
  }
  return t;
}

}  // namespace DosView

bool HostHasOwnPaths(StrRef) { return true; }

bool HostPathsSpelledAsTheHost() { return true; }

HostDriveRecord HostDrive::Drives[HostDrive::Max];

uint16_t DosHostPath(StrRef path, Text<255>& host) {
  PosixCheckBreak();
  host.Clear();
  DosView::Target t = DosView::Resolve(path);
  if (t.Err) return t.Err;
  if (!t.FinalValid || t.FinalWild || !t.Exists) return DosErr::FileNotFound;
  const std::string full = t.Host();
  if (full.size() > static_cast<size_t>(Text<255>::Capacity)) return DosErr::PathNotFound;
  for (char c : full)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) return DosErr::PathNotFound;
  host.Assign(StrRef(full.data(), static_cast<uint16_t>(full.size())));
  return DosErr::None;
}
