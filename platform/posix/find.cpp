// Directory search. FindFirst takes the names that match at that moment
// into a slot of a table and keeps the slot's number in the search record;
// FindNext looks at each name only when it comes to it, so that files moved
// out of the directory meanwhile are skipped and moving the current one
// disturbs nothing. A search that has reported its end frees its slot.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/posix/breaks.h"
#include "platform/posix/dir_cache.h"
#include "platform/posix/files.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/names.h"
#include "platform/posix/paths.h"
#include "platform/posix/seams.h"
#include "platform/services.h"

using namespace DosView;

namespace {

struct Candidate {
  std::string Host;  // full host path
  std::string Dos;
  bool Dot = false;  // the "." or ".." entry
};

struct Search {
  bool InUse = false;
  uint32_t Serial = 0;
  uint8_t Mask = 0;
  std::string Pattern;  // as the program wrote it, for the tests' layer
  // Its last name given, as a test whether one file exists leaves it: the
  // first slot a new search takes, before any search still going on.
  bool Spent = false;
  std::vector<Candidate> List;
  size_t Next = 0;
};

constexpr size_t kMaxSearches = 64;
constexpr uint32_t kMagic = 0x5346504Bu;  // "KPFS"
std::vector<Search> gSearches;
uint32_t gSerial = 0;

void PutWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Files and directories as what they are (a link as what it leads to,
// marked as a link); every other entry as a volume label, which only a
// search for any entry (a name taken) reports, and no search for files.
uint8_t AttributeOf(const HostEntry& e, const Candidate& c) {
  uint8_t a = 0;
  if (e.Kind == EntryKind::Directory) a |= Attr::Directory;
  else if (e.Kind == EntryKind::File) a |= Attr::Archive;
  else a |= Attr::Volume;
  if (e.Kind != EntryKind::Unusable && IsReadOnly(e.St)) a |= Attr::ReadOnly;
  if (e.Link) a |= Attr::Link;
  if (!c.Dot) {
    size_t slash = c.Host.rfind('/');
    if (c.Host.compare(slash + 1, 1, ".") == 0) a |= Attr::Hidden;
  }
  return a;
}

uint16_t Step(Search& s, FindData& data) {
  while (s.Next < s.List.size()) {
    const Candidate& c = s.List[s.Next++];
    HostEntry e;
    if (!LookAt(c.Host, e)) continue;
    uint8_t a = AttributeOf(e, c);
    if (a & (Attr::Hidden | Attr::System | Attr::Volume | Attr::Directory) & ~s.Mask) continue;
    data.Attribute = a;
    PackDosTime(e.St.st_mtim.tv_sec, data.Time, data.Date);
    data.Size = e.Kind == EntryKind::File ? static_cast<int32_t>(e.St.st_size) : 0;
    size_t n = c.Dos.size() > 12 ? 12 : c.Dos.size();
    std::memcpy(data.Name, c.Dos.data(), n);
    data.Name[n] = 0;
    data.NameLen = static_cast<uint8_t>(n);
    if (s.Next == s.List.size()) s.Spent = true;
    return DosErr::None;
  }
  s = Search{};
  return DosErr::NoMoreFiles;
}

}  // namespace

uint16_t PosixHost::DosFindFirst(StrRef pattern, uint8_t attrMask, FindData& data) {
  std::string_view written(pattern.Ptr, pattern.Len);
  PosixCheckBreak();
  DosView::SettleGathered();
  FillBytes(data.Reserved, 0, sizeof data.Reserved);
  Target t = Resolve(pattern, true);
  if (t.Err) return t.Err;
  // A volume label alone is asked for: there is none.
  if (attrMask == Attr::Volume) return DosErr::NoMoreFiles;
  if (!t.FinalValid || t.IsRoot) return DosErr::NoMoreFiles;

  Search s;
  s.Mask = attrMask;
  s.Pattern = written;
  if (!t.FinalWild) {
    if (!t.Exists) return DosErr::NoMoreFiles;
    s.List.push_back(Candidate{t.Host(), t.Found.Dos});
  } else {
    if (t.ParentHost != "/" && (attrMask & Attr::Directory)) {
      for (const char* dot : {".", ".."})
        if (WildMatch(t.FinalDos, dot))
          s.List.push_back(Candidate{std::string(t.ParentHost) + (dot[1] ? "/.." : ""), dot, true});
    }
    std::vector<Entry> entries;
    if (!ListDirectory(t.ParentHost, entries)) return DosErr::PathNotFound;
    for (Entry& e : entries)
      if (WildMatch(t.FinalDos, e.Dos)) s.List.push_back(Candidate{JoinHost(t.ParentHost, e.Host), e.Dos});
  }

  // A free slot, else a spent one, else the search started longest ago
  // (DOS keeps nothing for a search that is never run to its end).
  size_t slot = gSearches.size();
  for (size_t i = 0; i < gSearches.size(); ++i)
    if (!gSearches[i].InUse) {
      slot = i;
      break;
    }
  for (size_t i = 0; i < gSearches.size() && slot == gSearches.size(); ++i)
    if (gSearches[i].Spent) slot = i;
  if (slot == gSearches.size()) {
    if (gSearches.size() < kMaxSearches) {
      gSearches.emplace_back();
    } else {
      slot = 0;
      for (size_t i = 1; i < gSearches.size(); ++i)
        if (gSearches[i].Serial < gSearches[slot].Serial) slot = i;
    }
  }
  s.InUse = true;
  s.Serial = ++gSerial;
  gSearches[slot] = std::move(s);
  PutWord(data.Reserved, kMagic);
  PutWord(data.Reserved + 4, static_cast<uint32_t>(slot));
  PutWord(data.Reserved + 8, gSearches[slot].Serial);
  return Step(gSearches[slot], data);
}

namespace {

// The search a record belongs to, or none.
Search* SearchOf(const FindData& data) {
  if (GetWord(data.Reserved) != kMagic) return nullptr;
  uint32_t slot = GetWord(data.Reserved + 4);
  uint32_t serial = GetWord(data.Reserved + 8);
  if (slot >= gSearches.size() || !gSearches[slot].InUse || gSearches[slot].Serial != serial) return nullptr;
  return &gSearches[slot];
}

}  // namespace

std::string_view PosixHost::SearchPattern(const FindData& data) {
  const Search* s = SearchOf(data);
  return s ? std::string_view(s->Pattern) : std::string_view();
}

uint16_t PosixHost::DosFindNext(FindData& data) {
  PosixCheckBreak();
  DosView::SettleGathered();
  // Looked up here: a break procedure may have searched meanwhile.
  Search* s = SearchOf(data);
  return s ? Step(*s, data) : DosErr::NoMoreFiles;
}

namespace HostFs {
int SearchesInUse() {
  int n = 0;
  for (const Search& s : gSearches) n += s.InUse ? 1 : 0;
  return n;
}
}  // namespace HostFs
