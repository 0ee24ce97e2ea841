// The DOS view of host names: code page 437 mapping, 8.3 names and their
// short aliases, DOS wildcards, and a cache of what the layer has learnt
// about each host directory so that case-insensitive lookups do not read a
// directory for every path they resolve.
//
// The cache is kept true in three ways: the layer's own changes are entered
// at once; an inotify watch per cached directory reports every change made
// by anyone else, applied name by name (so a netcall of thousands of files
// stays linear); and one stat of the directory per use catches a directory
// replaced or mounted over. Without inotify the stat's times, size and link
// count decide, and a directory changed within the current clock tick is
// read again, since a later change in the same tick would leave its times
// as they are.
#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/dos.h"
#include "platform/posix/cp437.h"
#include "platform/posix/dos_view.h"
#include "platform/posix/host_fs.h"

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
  std::string out;
  for (char c : dos) {
    uint8_t b = static_cast<uint8_t>(c);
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
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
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

// --- Directory cache -----------------------------------------------------

namespace {

struct DirInfo {
  dev_t Dev = 0;
  ino_t Ino = 0;
  timespec Mtime{}, Ctime{};
  off_t Size = 0;
  nlink_t Nlink = 0;
  bool Racy = false;
  bool Stale = true;
  int Wd = -1;
  std::unordered_map<std::string, std::string> HostToDos;
  std::unordered_map<std::string, std::string> DosFoldToHost;
  std::map<std::string, std::set<std::string>> HostFoldToHosts;
  // Aliases handed out during the run, kept for names that come back.
  std::unordered_map<std::string, std::string> PastAliases;
};

std::map<std::string, DirInfo> gDirs;
std::unordered_map<int, std::set<std::string>> gWatches;
int gInotify = -1;
pid_t gInotifyPid = 0;
bool gWatchWanted = true;
bool gWatchTried = false;
uint64_t gScans = 0;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
// A directory changed in the current tick of the clock the host stamps
// files with may change again with the same times; it is read again on
// its next use.
bool RecentlyChanged(const struct stat& st, const timespec& coarse) {
  auto notBefore = [](const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
  };
  return notBefore(st.st_mtim, coarse) || notBefore(st.st_ctim, coarse);
}

void Unwatch(const std::string& path, DirInfo& d) {
  if (d.Wd < 0) return;
  auto it = gWatches.find(d.Wd);
  if (it != gWatches.end()) {
    it->second.erase(path);
    if (it->second.empty()) {
      if (gInotify >= 0 && gInotifyPid == getpid()) inotify_rm_watch(gInotify, d.Wd);
      gWatches.erase(it);
    }
  }
  d.Wd = -1;
}

// Forgets a directory and everything cached below it.
void DropTree(const std::string& path) {
  std::string prefix = path == "/" ? "/" : path + "/";
  auto it = gDirs.find(path);
  if (it != gDirs.end()) {
    Unwatch(it->first, it->second);
    gDirs.erase(it);
  }
  it = gDirs.lower_bound(prefix);
  while (it != gDirs.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
    Unwatch(it->first, it->second);
    it = gDirs.erase(it);
  }
}

std::string MakeAlias(const DirInfo& d, std::string_view host) {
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
    if (!d.DosFoldToHost.count(Fold(cand))) return cand;
  }
}

void Insert(DirInfo& d, const std::string& host, const std::string& dos, bool rep, const std::string& cp) {
  d.HostToDos[host] = dos;
  d.DosFoldToHost[Fold(dos)] = host;
  if (rep) d.HostFoldToHosts[Fold(cp)].insert(host);
}

// The plain DOS name of a host name, or empty when DOS cannot hold it.
std::string PlainName(const std::string& host, bool& rep, std::string& cp) {
  rep = HostToCp437(host, cp);
  if (rep && IsShortName(cp)) return UpperAz(cp);
  return std::string();
}

void AddName(DirInfo& d, const std::string& host) {
  if (d.HostToDos.count(host)) return;
  bool rep;
  std::string cp;
  std::string dos = PlainName(host, rep, cp);
  if (!dos.empty() && d.DosFoldToHost.count(Fold(dos))) dos.clear();
  if (dos.empty()) {
    auto past = d.PastAliases.find(host);
    if (past != d.PastAliases.end() && !d.DosFoldToHost.count(Fold(past->second)))
      dos = past->second;
    else
      dos = MakeAlias(d, host);
    d.PastAliases[host] = dos;
  }
  Insert(d, host, dos, rep, cp);
}

void RemoveName(DirInfo& d, const std::string& host) {
  auto it = d.HostToDos.find(host);
  if (it == d.HostToDos.end()) return;
  auto f = d.DosFoldToHost.find(Fold(it->second));
  if (f != d.DosFoldToHost.end() && f->second == host) d.DosFoldToHost.erase(f);
  std::string cp;
  if (HostToCp437(host, cp)) {
    auto h = d.HostFoldToHosts.find(Fold(cp));
    if (h != d.HostFoldToHosts.end()) {
      h->second.erase(host);
      if (h->second.empty()) d.HostFoldToHosts.erase(h);
    }
  }
  d.HostToDos.erase(it);
}

// Builds the names from a fresh listing. Plain names go first (a name
// already in upper case before its other-case twins), then the aliases
// handed out earlier in the run, then new aliases in host-name order, so
// the same directory gives the same aliases.
void Build(DirInfo& d, std::vector<std::string>& names) {
  d.HostToDos.clear();
  d.DosFoldToHost.clear();
  d.HostFoldToHosts.clear();
  std::sort(names.begin(), names.end());
  struct Item {
    const std::string* Host;
    bool Rep;
    std::string Cp, Plain;
    bool Done = false;
  };
  std::vector<Item> items(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    items[i].Host = &names[i];
    items[i].Plain = PlainName(names[i], items[i].Rep, items[i].Cp);
  }
  for (int pass = 0; pass < 2; ++pass)
    for (Item& it : items) {
      if (it.Done || it.Plain.empty()) continue;
      if (pass == 0 && it.Plain != it.Cp) continue;
      if (d.DosFoldToHost.count(Fold(it.Plain))) continue;
      Insert(d, *it.Host, it.Plain, it.Rep, it.Cp);
      it.Done = true;
    }
  for (Item& it : items) {
    if (it.Done) continue;
    auto past = d.PastAliases.find(*it.Host);
    if (past == d.PastAliases.end() || d.DosFoldToHost.count(Fold(past->second))) continue;
    Insert(d, *it.Host, past->second, it.Rep, it.Cp);
    it.Done = true;
  }
  for (Item& it : items) {
    if (it.Done) continue;
    std::string alias = MakeAlias(d, *it.Host);
    d.PastAliases[*it.Host] = alias;
    Insert(d, *it.Host, alias, it.Rep, it.Cp);
  }
}

void EnsureInotify() {
  if (gInotify >= 0 && gInotifyPid != getpid()) {
    // A child of fork shares the parent's queue: it must not take the
    // parent's events. It forgets everything and starts its own.
    gInotify = -1;
    gWatches.clear();
    gDirs.clear();
    gWatchTried = false;
  }
  if (gInotify >= 0 || gWatchTried || !gWatchWanted) return;
  gWatchTried = true;
  gInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  gInotifyPid = getpid();
}

void DrainEvents() {
  EnsureInotify();
  if (gInotify < 0) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(gInotify, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    for (ssize_t off = 0; off < n;) {
      const inotify_event* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        ForgetAll();
        continue;
      }
      auto w = gWatches.find(ev->wd);
      if (w == gWatches.end()) continue;
      std::vector<std::string> paths(w->second.begin(), w->second.end());
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        for (const std::string& p : paths) DropTree(p);
        continue;
      }
      if (ev->len == 0) continue;
      std::string name(ev->name);
      for (const std::string& p : paths) {
        auto d = gDirs.find(p);
        if (d == gDirs.end()) continue;
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) AddName(d->second, name);
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) RemoveName(d->second, name);
        DropTree(JoinHost(p, name));
      }
    }
  }
}

bool Scan(const std::string& path, DirInfo& d, const struct stat& st, const timespec& before) {
  if (d.Wd < 0 && gInotify >= 0) {
    int wd = inotify_add_watch(gInotify, path.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd >= 0) {
      d.Wd = wd;
      gWatches[wd].insert(path);
    }
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  ++gScans;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  Build(d, names);
  d.Dev = st.st_dev;
  d.Ino = st.st_ino;
  d.Mtime = st.st_mtim;
  d.Ctime = st.st_ctim;
  d.Size = st.st_size;
  d.Nlink = st.st_nlink;
  d.Racy = RecentlyChanged(st, before);
  d.Stale = false;
  // Events queued while the directory was read are applied now; applying
  // a change already seen again is harmless.
  DrainEvents();
  return true;
}

// The cache of a host directory, read or revalidated; null when the path
// is not a directory.
DirInfo* GetDir(const std::string& path) {
  DrainEvents();
  timespec before{};
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (gDirs.count(path)) DropTree(path);
    return nullptr;
  }
  auto it = gDirs.find(path);
  if (it != gDirs.end()) {
    DirInfo& d = it->second;
    if (d.Dev != st.st_dev || d.Ino != st.st_ino) {
      DropTree(path);
    } else if (!d.Stale && d.Wd >= 0) {
      return &d;
    } else if (!d.Stale && !d.Racy && SameTime(d.Mtime, st.st_mtim) &&
               SameTime(d.Ctime, st.st_ctim) && d.Size == st.st_size && d.Nlink == st.st_nlink) {
      return &d;
    }
  }
  DirInfo& d = gDirs[path];
  if (!Scan(path, d, st, before)) {
    DropTree(path);
    return nullptr;
  }
  // The drain inside Scan may have dropped it again (a rename on the way).
  auto again = gDirs.find(path);
  return again == gDirs.end() ? nullptr : &again->second;
}

}  // namespace

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == "/") return "/" + name;
  return dir + "/" + name;
}

bool ListDirectory(const std::string& hostDir, std::vector<Entry>& out) {
  out.clear();
  DirInfo* d = GetDir(hostDir);
  if (!d) return false;
  out.reserve(d->HostToDos.size());
  for (const auto& [host, dos] : d->HostToDos) out.push_back(Entry{host, dos});
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.Dos != b.Dos ? a.Dos < b.Dos : a.Host < b.Host;
  });
  return true;
}

bool LookUp(const std::string& hostDir, std::string_view dos, Entry& found, bool& dirMissing) {
  dirMissing = false;
  DirInfo* d = GetDir(hostDir);
  if (!d) {
    dirMissing = true;
    return false;
  }
  std::string host = Cp437ToHost(dos);
  auto exact = d->HostToDos.find(host);
  if (exact != d->HostToDos.end()) {
    found = Entry{exact->first, exact->second};
    return true;
  }
  std::string key = Fold(dos);
  auto byDos = d->DosFoldToHost.find(key);
  if (byDos != d->DosFoldToHost.end()) {
    found = Entry{byDos->second, d->HostToDos[byDos->second]};
    return true;
  }
  auto byHost = d->HostFoldToHosts.find(key);
  if (byHost != d->HostFoldToHosts.end() && !byHost->second.empty()) {
    const std::string& h = *byHost->second.begin();
    found = Entry{h, d->HostToDos[h]};
    return true;
  }
  return false;
}

bool DirectoryExists(const std::string& hostDir) { return GetDir(hostDir) != nullptr; }

bool DosNameOf(const std::string& hostDir, const std::string& hostName, std::string& dos) {
  DirInfo* d = GetDir(hostDir);
  if (!d) return false;
  auto it = d->HostToDos.find(hostName);
  if (it == d->HostToDos.end()) return false;
  dos = it->second;
  return true;
}

namespace {
// Without a watch, the directory's times after the layer's own change are
// taken as known, so that the change does not read the directory again.
// The stat marks them as seen: hosts with fine-grained stamps then give
// any later change new times. (A host with coarse stamps could hide a
// change by someone else made in the same tick right after ours.)
void TakeOwnTimes(const std::string& hostDir, DirInfo& d) {
  if (d.Wd >= 0) return;
  struct stat st;
  if (stat(hostDir.c_str(), &st) != 0) return;
  d.Mtime = st.st_mtim;
  d.Ctime = st.st_ctim;
  d.Size = st.st_size;
  d.Nlink = st.st_nlink;
  d.Racy = false;
}
}  // namespace

void NoteCreated(const std::string& hostDir, const std::string& hostName) {
  auto it = gDirs.find(hostDir);
  if (it == gDirs.end()) return;
  AddName(it->second, hostName);
  DropTree(JoinHost(hostDir, hostName));
  TakeOwnTimes(hostDir, it->second);
}

void NoteRemoved(const std::string& hostDir, const std::string& hostName) {
  auto it = gDirs.find(hostDir);
  DropTree(JoinHost(hostDir, hostName));
  if (it == gDirs.end()) return;
  RemoveName(it->second, hostName);
  TakeOwnTimes(hostDir, it->second);
}

uint64_t ScanCount() { return gScans; }

void ForgetAll() {
  for (auto& [path, d] : gDirs) Unwatch(path, d);
  gDirs.clear();
  gWatches.clear();
}

void SetWatching(bool on) {
  ForgetAll();
  if (gInotify >= 0 && gInotifyPid == getpid()) close(gInotify);
  gInotify = -1;
  gWatchWanted = on;
  gWatchTried = false;
}

// --- Paths ------------------------------------------------------------------

namespace {
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

Parsed ParsePath(StrRef path) {
  Parsed p;
  uint16_t i = 0;
  if (path.Len >= 2 && path[1] == ':') {
    char drive = path[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
    if (drive != 'C') {
      p.Err = DosErr::InvalidDrive;
      return p;
    }
    i = 2;
  }
  p.Absolute = i < path.Len && IsSeparator(path[i]);
  while (i < path.Len) {
    while (i < path.Len && IsSeparator(path[i])) ++i;
    uint16_t start = i;
    while (i < path.Len && !IsSeparator(path[i])) ++i;
    if (i > start) p.Tokens.emplace_back(path.Ptr + start, i - start);
  }
  p.TrailingSeparator = path.Len > 0 && IsSeparator(path[path.Len - 1]);
  return p;
}

bool CurrentDirComps(std::vector<std::string>& comps) {
  comps.clear();
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return false;
  const char* s = buf;
  while (*s) {
    while (*s == '/') ++s;
    const char* start = s;
    while (*s && *s != '/') ++s;
    if (s > start) comps.emplace_back(start, s - start);
  }
  return true;
}

std::string CutTrailingDots(const std::string& token) {
  size_t n = token.size();
  while (n > 0 && token[n - 1] == '.') --n;
  return token.substr(0, n);
}

bool PathComps(const Parsed& p, std::vector<Comp>& comps, bool cutDots) {
  comps.clear();
  bool cwdKnown = true;
  if (!p.Absolute) {
    std::vector<std::string> cwd;
    cwdKnown = CurrentDirComps(cwd);
    for (std::string& c : cwd) comps.push_back(Comp{std::move(c), true});
  }
  for (const std::string& tok : p.Tokens) {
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
bool ValidName(const std::string& name, bool allowWild) {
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
    t.ParentHost = "/";
    t.Exists = true;
    t.FinalValid = true;
    return t;
  }
  std::string dir = "/";
  for (size_t i = 0; i + 1 < comps.size(); ++i) {
    const Comp& c = comps[i];
    if (c.IsHost) {
      dir = JoinHost(dir, c.Text);
      continue;
    }
    Entry e;
    bool missing;
    if (!ValidName(c.Text, false) || !LookUp(dir, c.Text, e, missing)) {
      t.Err = DosErr::PathNotFound;
      return t;
    }
    dir = JoinHost(dir, e.Host);
  }
  t.ParentHost = dir;
  const Comp& last = comps.back();
  if (last.IsHost) {
    std::string dos;
    t.FinalValid = true;
    t.Found.Host = last.Text;
    if (!DosNameOf(dir, last.Text, dos)) {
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

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

uint16_t ErrnoToDos(int err, uint16_t fallback) {
  switch (err) {
    case ENOENT: return DosErr::FileNotFound;
    case ENOTDIR: case ELOOP: case ENAMETOOLONG: return DosErr::PathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: case EEXIST:
    case ENOTEMPTY: case EBUSY:
      return DosErr::AccessDenied;
    case EMFILE: case ENFILE: return DosErr::TooManyOpenFiles;
    case EBADF: return DosErr::InvalidHandle;
    case EXDEV: return DosErr::NotSameDevice;
    default: return fallback;
  }
}

void PackDosTime(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    dosTime = 0;
    dosDate = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (tm.tm_year > 207) {
    dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace DosView

namespace HostFs {
uint64_t DirectoryScans() { return DosView::ScanCount(); }
void ForgetDirectories() { DosView::ForgetAll(); }
void SetDirectoryWatching(bool on) { DosView::SetWatching(on); }
bool Utf8ToCp437(std::string_view utf8, std::string& cp437) { return DosView::HostToCp437(utf8, cp437); }
}  // namespace HostFs
