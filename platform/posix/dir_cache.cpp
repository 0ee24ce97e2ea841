// A cache of what the POSIX backend has learnt about each host directory,
// so that case-insensitive lookups do not read a directory for every path
// they resolve.
//
// The cache is kept true in three ways: the layer's own changes are entered
// at once; an inotify watch per cached directory reports every change made
// by anyone else, applied name by name (so a netcall of thousands of files
// stays linear); and the mount table, watched by poll on
// /proc/self/mountinfo, tells of a directory mounted over, which no watch
// reports: then every directory is checked again by a stat. The queue and
// the mount table are looked at once per DOS call, by one poll, before its
// first lookup. A directory whose parent is watched too is then used
// without a system call: a rename or removal of it shows in its parent's
// queue. Any other (the first of a current directory's chain, or every one
// where inotify or the mount table cannot be watched) is checked by one
// stat per use; there without inotify the stat's times, size and link count
// decide, and a directory changed within the current clock tick is read
// again, since a later change in the same tick would leave its times as
// they are.
//
// The current directory is asked of the host (getcwd) only when the queue
// or the mount table told of a change on its way: every directory from the
// root down to it is watched, and a rename or removal of one of them, or of
// the next on the way, makes the next call ask again. Where that cannot be
// watched it is asked once per DOS call; the process's own chdir and
// fchdir pass through here (the programs make none), so that it is asked
// again after them too.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/posix/dir_cache.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/names.h"
#include "platform/posix/paths.h"

namespace DosView {

namespace {

struct DirInfo {
  dev_t Dev = 0;
  ino_t Ino = 0;
  timespec Mtime{}, Ctime{};
  off_t Size = 0;
  nlink_t Nlink = 0;
  bool Racy = false;
  bool Stale = true;
  // Used without a stat: watched, and so is its parent (see GetDir).
  bool Trusted = false;
  int Wd = -1;
  std::unordered_map<std::string, std::string> HostToDos;
  std::unordered_map<std::string, std::string> DosFoldToHost;
  std::map<std::string, std::set<std::string>> HostFoldToHosts;
  // Aliases handed out during the run, kept for names that come back.
  std::unordered_map<std::string, std::string> PastAliases;
};

// The current directory as host components, and the watches on its way:
// Wds[i] watches the directory of the first i components, whose entry on
// the way is Comps[i].
struct CurrentDir {
  bool Watched = false;  // known until the queue tells otherwise
  uint64_t AskedIn = 0;  // else: the DOS call it was last asked in
  bool Known = false;
  std::vector<std::string> Comps;
  std::vector<int> Wds;
};

// The cache as one object: what is known of each directory, the change
// queue with its watches, and how often a directory was read in full.
// A directory looked up lately, so that a path's walk finds each one on
// its way without a search of the map; all are forgotten when any
// directory is.
struct Recent {
  std::string Path;
  DirInfo* Dir = nullptr;
};

struct DirCache {
  CurrentDir Cwd;
  Recent Recents[8];
  unsigned NextRecent = 0;
  std::map<std::string, DirInfo> Dirs;
  // The cached paths of each watch: a directory reached by several paths
  // has one watch.
  std::unordered_map<int, std::set<std::string>> Watches;
  int Inotify = -1;
  int Mounts = -1;       // /proc/self/mountinfo, polled for changes
  bool Forked = false;   // in a child of fork: the queue is the parent's
  bool AtForkSet = false;
  bool WatchWanted = true;
  bool WatchTried = false;
  uint64_t Scans = 0;
  uint64_t Call = 1;      // the DOS call going on, counted
  uint64_t NewsCall = 0;  // the call that last looked at the queue
};

DirCache gCache;
// Set by the process's own change of directory: plain, so that it may come
// before anything here is made.
bool gCwdMoved = false;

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

// Changes of the names only. An event of the entries themselves (such as
// IN_ATTRIB) would make the kernel mark every entry of the directory it
// holds in its cache when the watch is set, a walk as long as that cache
// (on /tmp, long); what an entry is, is asked each time.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool OnCwdWay(int wd) {
  for (int w : gCache.Cwd.Wds)
    if (w == wd) return true;
  return false;
}

void Unwatch(const std::string& path, DirInfo& d) {
  if (d.Wd < 0) return;
  auto it = gCache.Watches.find(d.Wd);
  if (it != gCache.Watches.end()) {
    it->second.erase(path);
    if (it->second.empty()) {
      if (gCache.Inotify >= 0 && !gCache.Forked && !OnCwdWay(d.Wd)) inotify_rm_watch(gCache.Inotify, d.Wd);
      gCache.Watches.erase(it);
    }
  }
  d.Wd = -1;
}

// The current directory is asked again at its next use; the watches on its
// way that no cached directory shares go.
void ForgetCwd() {
  CurrentDir& c = gCache.Cwd;
  if (gCache.Inotify >= 0 && !gCache.Forked)
    for (int wd : c.Wds)
      if (!gCache.Watches.count(wd)) inotify_rm_watch(gCache.Inotify, wd);
  c.Wds.clear();
  c.Watched = false;
  c.AskedIn = 0;
}

void ForgetRecent() {
  for (Recent& r : gCache.Recents) r.Dir = nullptr;
}

void Remember(const std::string& path, DirInfo* d) {
  Recent& r = gCache.Recents[gCache.NextRecent++ % 8];
  r.Path = path;
  r.Dir = d;
}

// Forgets a directory and everything cached below it.
void DropTree(const std::string& path) {
  const bool root = path == "/";
  bool dropped = false;
  for (auto it = gCache.Dirs.lower_bound(path);
       it != gCache.Dirs.end() && it->first.compare(0, path.size(), path) == 0;) {
    const std::string& p = it->first;
    if (root || p.size() == path.size() || p[path.size()] == '/') {
      Unwatch(p, it->second);
      it = gCache.Dirs.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  if (dropped) ForgetRecent();
}

void Insert(DirInfo& d, const std::string& host, const std::string& dos, bool rep, const std::string& cp) {
  d.HostToDos[host] = dos;
  d.DosFoldToHost[Fold(dos)] = host;
  if (rep) d.HostFoldToHosts[Fold(cp)].insert(host);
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
      dos = MakeAlias(host, d.DosFoldToHost);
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
    std::string alias = MakeAlias(*it.Host, d.DosFoldToHost);
    d.PastAliases[*it.Host] = alias;
    Insert(d, *it.Host, alias, it.Rep, it.Cp);
  }
}

void ForgetAll() {
  for (auto& [path, d] : gCache.Dirs) Unwatch(path, d);
  gCache.Dirs.clear();
  gCache.Watches.clear();
  ForgetRecent();
  ForgetCwd();
}

void CloseQueue() {
  ForgetCwd();
  if (!gCache.Forked) {
    if (gCache.Inotify >= 0) close(gCache.Inotify);
    if (gCache.Mounts >= 0) close(gCache.Mounts);
  }
  gCache.Inotify = gCache.Mounts = -1;
  gCache.Forked = false;
}

// Back to the start: nothing cached, no queue (the next use opens one when
// watching is wanted). The count of full reads goes on from the start.
void ResetCache(bool watching) {
  ForgetAll();
  CloseQueue();
  gCache.WatchWanted = watching;
  gCache.WatchTried = false;
}

// A child of fork shares the parent's queue and its place in the mount
// table's changes: it must take neither. It forgets everything and starts
// its own.
void InForkChild() { gCache.Forked = gCache.Inotify >= 0 || gCache.Mounts >= 0; }

void EnsureInotify() {
  if (gCache.Forked) {
    gCache.Inotify = gCache.Mounts = -1;
    gCache.Forked = false;
    gCache.Watches.clear();
    gCache.Dirs.clear();
    ForgetRecent();
    gCache.Cwd.Wds.clear();
    gCache.Cwd.Watched = false;
    gCache.Cwd.AskedIn = 0;
    gCache.WatchTried = false;
  }
  if (gCache.Inotify >= 0 || gCache.WatchTried || !gCache.WatchWanted) return;
  gCache.WatchTried = true;
  if (!gCache.AtForkSet) {
    pthread_atfork(nullptr, nullptr, InForkChild);
    gCache.AtForkSet = true;
  }
  gCache.Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (gCache.Inotify >= 0) gCache.Mounts = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
}

// An event on the current directory's way: it, or the entry on the way,
// renamed or removed.
void CwdEvent(const inotify_event& ev) {
  const CurrentDir& c = gCache.Cwd;
  for (size_t i = 0; i < c.Wds.size(); ++i) {
    if (c.Wds[i] != ev.wd) continue;
    if (ev.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      ForgetCwd();
      return;
    }
    if ((ev.mask & (IN_DELETE | IN_MOVED_FROM)) && ev.len > 0 && i < c.Comps.size() &&
        c.Comps[i] == ev.name) {
      ForgetCwd();
      return;
    }
  }
}

void ReadEvents() {
  if (gCache.Inotify < 0) return;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(gCache.Inotify, buf, sizeof buf);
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
      if (gCache.Cwd.Watched) CwdEvent(*ev);
      auto w = gCache.Watches.find(ev->wd);
      if (w == gCache.Watches.end()) continue;
      std::vector<std::string> paths(w->second.begin(), w->second.end());
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        for (const std::string& p : paths) DropTree(p);
        continue;
      }
      if (ev->len == 0) continue;
      std::string name(ev->name);
      for (const std::string& p : paths) {
        auto d = gCache.Dirs.find(p);
        if (d == gCache.Dirs.end()) continue;
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) AddName(d->second, name);
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) RemoveName(d->second, name);
        if (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) DropTree(JoinHost(p, name));
      }
    }
    // A read that left room for another event took all there was.
    if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
  }
}

// What changed since the last look, once per DOS call: one poll of the
// queue and the mount table, and the queue read when it has news.
void News() {
  if (gCache.NewsCall == gCache.Call) return;
  gCache.NewsCall = gCache.Call;
  EnsureInotify();
  struct pollfd fds[2];
  nfds_t n = 0;
  if (gCache.Inotify >= 0) fds[n++] = {gCache.Inotify, POLLIN, 0};
  if (gCache.Mounts >= 0) fds[n++] = {gCache.Mounts, POLLPRI, 0};
  if (n == 0) return;
  int r;
  do r = poll(fds, n, 0);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return;
  // Whatever was mounted or unmounted may cover a directory known here:
  // each is checked by a stat on its next use.
  if (n > 1 && (fds[1].revents & (POLLPRI | POLLERR))) {
    for (auto& [path, d] : gCache.Dirs) d.Trusted = false;
    ForgetCwd();
  }
  if (fds[0].revents & POLLIN) ReadEvents();
}

bool ParentTrusted(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  auto it = gCache.Dirs.find(slash == 0 ? std::string("/") : path.substr(0, slash));
  return it != gCache.Dirs.end() && it->second.Trusted;
}

bool Scan(const std::string& path, DirInfo& d, const struct stat& st, const timespec& before) {
  if (d.Wd < 0 && gCache.Inotify >= 0) {
    int wd = inotify_add_watch(gCache.Inotify, path.c_str(), kWatchMask);
    if (wd >= 0) {
      d.Wd = wd;
      gCache.Watches[wd].insert(path);
    }
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  ++gCache.Scans;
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
  // What lies below was perhaps learnt while nothing watched this
  // directory's entries: it is checked again on its next use.
  std::string prefix = path == "/" ? "/" : path + "/";
  for (auto it = gCache.Dirs.lower_bound(prefix);
       it != gCache.Dirs.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    it->second.Trusted = false;
  // Events queued while the directory was read are applied now; applying
  // a change already seen again is harmless.
  ReadEvents();
  return true;
}

// The cache of a host directory, read or revalidated; null when the path
// is not a directory.
DirInfo* GetDir(const std::string& path) {
  News();
  for (const Recent& r : gCache.Recents)
    if (r.Dir && r.Dir->Trusted && r.Path == path) return r.Dir;
  auto known = gCache.Dirs.find(path);
  if (known != gCache.Dirs.end() && known->second.Trusted) {
    Remember(path, &known->second);
    return &known->second;
  }
  timespec before{};
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (gCache.Dirs.count(path)) DropTree(path);
    return nullptr;
  }
  auto it = gCache.Dirs.find(path);
  if (it != gCache.Dirs.end()) {
    DirInfo& d = it->second;
    if (d.Dev != st.st_dev || d.Ino != st.st_ino) {
      DropTree(path);
    } else if (!d.Stale && d.Wd >= 0) {
      d.Trusted = gCache.Mounts >= 0 && (path == "/" || ParentTrusted(path));
      return &d;
    } else if (!d.Stale && !d.Racy && SameTime(d.Mtime, st.st_mtim) &&
               SameTime(d.Ctime, st.st_ctim) && d.Size == st.st_size && d.Nlink == st.st_nlink) {
      return &d;
    }
  }
  DirInfo& d = gCache.Dirs[path];
  if (!Scan(path, d, st, before)) {
    DropTree(path);
    return nullptr;
  }
  // The drain inside Scan may have dropped it again (a rename on the way).
  auto again = gCache.Dirs.find(path);
  if (again == gCache.Dirs.end()) return nullptr;
  DirInfo& fresh = again->second;
  fresh.Trusted = fresh.Wd >= 0 && gCache.Mounts >= 0 && (path == "/" || ParentTrusted(path));
  return &fresh;
}

}  // namespace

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

namespace {
// The entry a DOS name finds in a directory: exact host name first, then
// DOS names and aliases, then host names ignoring case.
const std::pair<const std::string, std::string>* Find(DirInfo& d, std::string_view dos) {
  auto exact = d.HostToDos.find(Cp437ToHost(dos));
  if (exact != d.HostToDos.end()) return &*exact;
  const std::string* host = nullptr;
  std::string key = Fold(dos);
  auto byDos = d.DosFoldToHost.find(key);
  if (byDos != d.DosFoldToHost.end()) {
    host = &byDos->second;
  } else {
    auto byHost = d.HostFoldToHosts.find(key);
    if (byHost == d.HostFoldToHosts.end() || byHost->second.empty()) return nullptr;
    host = &*byHost->second.begin();
  }
  auto it = d.HostToDos.find(*host);
  return it == d.HostToDos.end() ? nullptr : &*it;
}
}  // namespace

bool LookUp(const std::string& hostDir, std::string_view dos, Entry& found, bool& dirMissing) {
  dirMissing = false;
  DirInfo* d = GetDir(hostDir);
  if (!d) {
    dirMissing = true;
    return false;
  }
  const auto* e = Find(*d, dos);
  if (!e) return false;
  found.Host = e->first;
  found.Dos = e->second;
  return true;
}

const std::string* LookUpHost(const std::string& hostDir, std::string_view dos) {
  DirInfo* d = GetDir(hostDir);
  if (!d) return nullptr;
  const auto* e = Find(*d, dos);
  return e ? &e->first : nullptr;
}

bool DirectoryExists(const std::string& hostDir) { return GetDir(hostDir) != nullptr; }

namespace {
bool AskCwd(std::vector<std::string>& comps) {
  comps.clear();
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return false;
  for (const char* s = buf; *s;) {
    while (*s == '/') ++s;
    const char* start = s;
    while (*s && *s != '/') ++s;
    if (s > start) comps.emplace_back(start, s - start);
  }
  return true;
}

// Watches every directory on the way to the current directory, itself
// included; false where one cannot be watched.
bool WatchCwdWay(CurrentDir& c) {
  std::string dir = "/";
  for (size_t i = 0; i <= c.Comps.size(); ++i) {
    int wd = inotify_add_watch(gCache.Inotify, dir.c_str(), kWatchMask);
    if (wd < 0) return false;
    c.Wds.push_back(wd);
    if (i < c.Comps.size()) dir = JoinHost(dir, c.Comps[i]);
  }
  return true;
}
}  // namespace

const std::vector<std::string>* CurrentDirectory() {
  News();
  CurrentDir& c = gCache.Cwd;
  if (gCwdMoved) {
    gCwdMoved = false;
    ForgetCwd();
  }
  if (c.Watched || c.AskedIn == gCache.Call) return c.Known ? &c.Comps : nullptr;
  ForgetCwd();
  c.AskedIn = gCache.Call;
  c.Known = AskCwd(c.Comps);
  if (c.Known && gCache.Inotify >= 0 && gCache.Mounts >= 0 && !gCache.Forked && WatchCwdWay(c)) {
    // Asked again once watched: a rename before the watches were set is
    // not in the queue.
    std::vector<std::string> again;
    if (AskCwd(again) && again == c.Comps) c.Watched = true;
    else c.Known = AskCwd(c.Comps);
  }
  if (!c.Watched) {
    ForgetCwd();
    c.AskedIn = gCache.Call;
  }
  return c.Known ? &c.Comps : nullptr;
}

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

void NoteServiceCall() { ++gCache.Call; }
uint64_t ServiceCall() { return gCache.Call; }

void NoteCreated(const std::string& hostDir, const std::string& hostName) {
  auto it = gCache.Dirs.find(hostDir);
  if (it == gCache.Dirs.end()) return;
  AddName(it->second, hostName);
  DropTree(JoinHost(hostDir, hostName));
  TakeOwnTimes(hostDir, it->second);
}

void NoteRemoved(const std::string& hostDir, const std::string& hostName) {
  auto it = gCache.Dirs.find(hostDir);
  DropTree(JoinHost(hostDir, hostName));
  if (it == gCache.Dirs.end()) return;
  RemoveName(it->second, hostName);
  TakeOwnTimes(hostDir, it->second);
}

}  // namespace DosView

extern "C" int chdir(const char* path) noexcept {
  DosView::gCwdMoved = true;
  return static_cast<int>(syscall(SYS_chdir, path));
}

extern "C" int fchdir(int fd) noexcept {
  DosView::gCwdMoved = true;
  return static_cast<int>(syscall(SYS_fchdir, fd));
}

namespace HostFs {
uint64_t DirectoryScans() { return DosView::gCache.Scans; }
void ForgetDirectories() { DosView::ForgetAll(); }
void SetDirectoryWatching(bool on) { DosView::ResetCache(on); }
}  // namespace HostFs
