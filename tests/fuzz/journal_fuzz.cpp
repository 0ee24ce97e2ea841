// A dead run's KOPPEL.JRN read, checked and settled by OpenJournal, in a
// scratch tree: CrossPoint's directory (the current one, with a spool
// BOX.SPL), the run's directories OUT, IN, FILES, and OTHER, which a
// journal lists only when its header names it. No file changes that no
// record names, none outside the directories the header lists (CrossPoint's
// directory only for a temporary); a journal refused changes nothing.
//
// Input: two bytes (little-endian) of the journal's length, the journal,
// then files as "==NAME" lines (support.h); a name's first character puts
// it into OUT (o), IN (i), FILES (f), OTHER (x), BOX.SPL (s), or else
// CrossPoint's directory (c, or any other), under the rest of the name.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gateway/journal/internal.h"
#include "gateway/journal/journal.h"
#include "support.h"

namespace {

const char* const Dirs[] = {"OUT", "IN", "FILES", "OTHER", "BOX.SPL"};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// DOS's full form of a path ("" where it has none).
std::string Full(const std::string& path) {
  Text<255> full;
  if (path.size() > 255 || DosFullPath(StrRef(path.data(), static_cast<uint16_t>(path.size())), full) != 0)
    return "";
  return Upper(std::string(full.CStr(), full.Length()));
}

std::string DirOf(const std::string& full) {
  size_t at = full.find_last_of('\\');
  return at == std::string::npos ? "" : full.substr(0, at);
}

// Every path field of every block, whatever its kind or check sum.
std::set<std::string> NamedPaths(const std::string& journal, std::set<std::string>& listed) {
  std::set<std::string> named;
  for (size_t block = 0; block + 512 <= journal.size(); block += 512) {
    for (size_t at : {32u, 112u, 192u, 272u}) {
      const size_t n = std::min<size_t>(static_cast<uint8_t>(journal[block + at]), 79);
      const std::string path = journal.substr(block + at + 1, n);
      if (path.empty()) continue;
      const std::string full = Full(path);
      named.insert(full);
      // What a header or directories' block may list, with or without a
      // "\" at its end.
      if (block <= 512) {
        listed.insert(full.size() > 3 && full.back() == '\\' ? full.substr(0, full.size() - 1) : full);
        listed.insert(full);
      }
    }
  }
  return named;
}

std::map<std::string, std::string> Tree() {
  std::map<std::string, std::string> files;
  for (const std::string& name : fz::HostNames(".")) {
    std::string bytes;
    if (fz::ReadHostFile(name, bytes)) files[name] = bytes;
  }
  for (const char* d : Dirs)
    for (const std::string& name : fz::HostNames(d)) {
      std::string bytes;
      if (fz::ReadHostFile(std::string(d) + "/" + name, bytes)) files[std::string(d) + "/" + name] = bytes;
    }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::string journal(reinterpret_cast<const char*>(data + 2), length);
  std::vector<fz::NamedPart> files;
  fz::SplitFiles(std::string_view(reinterpret_cast<const char*>(data + 2 + length), size - 2 - length),
                 files, 16);
  fz::ClearScratchDir();
  for (const char* d : Dirs) mkdir(d, 0755);
  for (const fz::NamedPart& f : files) {
    if (f.Name.size() < 2) continue;
    const char* dir = f.Name[0] == 'o' ? "OUT/" : f.Name[0] == 'i' ? "IN/" : f.Name[0] == 'f' ? "FILES/"
                    : f.Name[0] == 'x' ? "OTHER/" : f.Name[0] == 's' ? "BOX.SPL/" : "";
    if (f.Name.substr(1) != "KOPPEL.JRN") fz::WriteHostFile(dir + f.Name.substr(1), f.Bytes);
  }
  fz::WriteHostFile("KOPPEL.JRN", journal);

  std::set<std::string> listed;
  const std::set<std::string> named = NamedPaths(journal, listed);
  const std::string own = DirOf(Full("KOPPEL.JRN"));
  std::string legacyMove;
  if (journal.size() >= 1024 && journal[512 + 10] == 3)
    legacyMove = Full(journal.substr(512 + 33, std::min<size_t>(static_cast<uint8_t>(journal[512 + 32]), 79)));
  const auto before = Tree();
  JournalStart start = JournalStart::Unusable;
  fz::RunTrapped([&] { start = OpenJournal(); });
  const std::string refusal(JournalRefusal().Ptr, JournalRefusal().Len);
  fz::CloseLeftOpenFiles();
  Journal::Handle = -1;
  Journal::Active = false;
  SetExitProcedure(nullptr);
  const auto after = Tree();

  FUZZ_CHECK(refusal.empty() || start == JournalStart::NotRecovered, refusal);
  std::set<std::string> changed;
  for (const auto& [rel, bytes] : before)
    if (!after.count(rel) || after.at(rel) != bytes) changed.insert(rel);
  for (const auto& [rel, bytes] : after)
    if (!before.count(rel)) changed.insert(rel);
  changed.erase("KOPPEL.JRN");
  if (!refusal.empty()) FUZZ_CHECK(changed.empty(), refusal + ": " + *changed.begin());
  for (const std::string& rel : changed) {
    std::string dos = rel;
    for (char& c : dos)
      if (c == '/') c = '\\';
    const std::string full = Full(dos), dir = DirOf(full);
    FUZZ_CHECK(named.count(full) != 0, rel + ": no record names it");
    const bool temporary = IsTemporaryName(StrRef(full.c_str() + dir.size() + 1));
    const bool spool = dir == Full("BOX.SPL");
    // A move in block 1 of a journal without the directories' block came
    // from an inbound it does not list: its source goes only beside a
    // whole copy.
    const bool moved = !after.count(rel) && full == legacyMove && [&] {
      for (const auto& [other, bytes] : after)
        if (bytes == before.at(rel)) return true;
      return false;
    }();
    FUZZ_CHECK(listed.count(dir) != 0 || spool || (temporary && dir == own) || moved,
               rel + ": outside the directories the journal lists");
  }
  return 0;
}
