// The POSIX backend's names and paths: code page 437 names both ways, the
// DOS wildcard match, full-path expansion against the portable expansion
// of the DOS backend, and the short names a directory of arbitrary host
// names shows: each must reopen its own file.
//
// Input: a path on the first line, host file names on the following lines.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/pathtext.h"
#include "platform/posix/names.h"
#include "support.h"

namespace {

StrRef Ref(const std::string& s) { return StrRef(s.data(), static_cast<uint16_t>(s.size())); }

std::string LowerAz(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

void CheckNameFunctions(const std::string& s) {
  // Code page 437 text to the host and back is the same text.
  std::string back;
  FUZZ_CHECK(DosView::HostToCp437(DosView::Cp437ToHost(s), back) && back == s, s);
  // A host name with a code page 437 form comes back from it unchanged.
  std::string cp;
  if (DosView::HostToCp437(s, cp)) FUZZ_CHECK(DosView::Cp437ToHost(cp) == s, s);
  FUZZ_CHECK(DosView::Fold(DosView::Fold(s)) == DosView::Fold(s), s);
  if (DosView::IsShortName(s)) {
    FUZZ_CHECK(DosView::WildMatch(s, s) && DosView::WildMatch(DosView::Fold(s), s), s);
    FUZZ_CHECK(DosView::WildMatch("*.*", s) && DosView::WildMatch("????????.???", s), s);
  }
}

// DosFullPath of the POSIX backend and ExpandPathText of the DOS backend
// give the same text for the same current directory (the host has drive C:
// only).
void CheckFullPath(const std::string& path) {
  if (path.size() > 120) return;
  StrRef rest;
  if (PathDrive(Ref(path), 2, rest) != 2) return;
  Text<255> here, full, expanded;
  FUZZ_CHECK(DosFullPath(".", here) == 0, "current directory");
  FUZZ_CHECK(here.Length() >= 3, here.CStr());
  const StrRef currentDir = here.Ref().Sub(3);  // no drive, no leading "\"
  uint16_t code = DosFullPath(Ref(path), full);
  if (code != 0 || full.Length() >= 200) return;
  ExpandPathText(2, currentDir, rest, expanded);
  FUZZ_CHECK(SameText(full, expanded), path + " -> " + full.CStr() + " / " + expanded.CStr());
  // Expanded once more, it stays as it is.
  FUZZ_CHECK(PathDrive(full, 0, rest) == 2, full.CStr());
  Text<255> again;
  ExpandPathText(2, currentDir, rest, again);
  FUZZ_CHECK(SameText(again, full), full.CStr());
}

void CheckDirectory(const std::vector<std::string>& hostNames) {
  mkdir("N", 0755);
  std::set<std::string> created;
  for (const std::string& h : hostNames)
    if (fz::WriteHostFile("N/" + h, h)) created.insert(h);
  std::set<std::string> seen, folded;
  FindData found;
  for (uint16_t rc = DosFindFirst("N\\*.*", 0x27, found); rc == 0; rc = DosFindNext(found)) {
    const std::string dos(found.Name, found.NameLen);
    FUZZ_CHECK(DosView::IsShortName(dos) && DosView::UpperAz(dos) == dos, dos);
    FUZZ_CHECK(folded.insert(DosView::Fold(dos)).second, dos);
    // The name, and the name in lower case, open the one file it stands for.
    bool first = true;
    for (const std::string& name : {dos, LowerAz(dos)}) {
      const std::string path = "N\\" + name;
      FileHandle h;
      FUZZ_CHECK(DosOpen(Ref(path), OpenMode::Read, h) == 0, path);
      char buf[300];
      uint16_t got = 0;
      FUZZ_CHECK(DosRead(h, buf, sizeof buf, got) == 0, path);
      DosClose(h);
      const std::string content(buf, got);
      FUZZ_CHECK(created.count(content) == 1, path + " holds " + content);
      if (first) FUZZ_CHECK(seen.insert(content).second, dos);
      first = false;
    }
  }
  FUZZ_CHECK(seen == created, "not every host file has a DOS name");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  fz::ClearScratchDir();
  for (const std::string& l : lines) CheckNameFunctions(l);
  CheckFullPath(lines[0]);
  std::vector<std::string> hostNames;
  for (size_t i = 1; i < lines.size() && hostNames.size() < 16; ++i) {
    const std::string& h = lines[i];
    if (!h.empty() && h != "." && h != ".." && h.size() <= 200 && h.find('/') == std::string::npos &&
        h.find('\0') == std::string::npos)
      hostNames.push_back(h);
  }
  CheckDirectory(hostNames);
  return 0;
}
