// The power-cut model, after SQLite's crash test (test6.c): what a cut
// leaves is what the last barrier covered plus a chosen part of what came
// after it. Undoing needs the state before each change, so it is kept
// before the change, in a folder of the model's own outside every tree.
#include "platform/posix/testing/powercut.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/dir_cache.h"
#include "platform/posix/paths.h"

using Faults::Call;
using Faults::Service;

namespace {

enum class Kind : uint8_t { Content, Created, Deleted, Renamed, MadeDir };

struct Rec {
  Kind What;
  std::string Path;    // the file's or directory's host path; a rename's old name
  std::string To;      // a rename's new name
  std::string Shadow;  // the content before the first change, or the deleted file
  // Names: where the file lies now, after the renames that followed; Gone
  // once it was deleted.
  std::string Now;
  bool Gone = false;
  std::vector<std::pair<int64_t, uint32_t>> Spans;  // the writes into it since
};

Rec Made(Kind what, const std::string& path, std::string shadow = "", const std::string& to = "") {
  Rec r{what, path, to, std::move(shadow), path, false, {}};
  return r;
}

bool gOn = false;
std::string gDir;
unsigned gShadows = 0;
std::vector<Rec> gRecs;
// The files whose content is saved since their name last changed: the
// record that holds it.
std::map<std::string, size_t> gSaved;
// What Before found out for After.
struct {
  std::string From;
  bool Existed = false;
  std::string Shadow;
} gPending;

// Resolved as a call of its own: the host's current directory and
// directories are asked afresh.
std::string HostOf(std::string_view dos) {
  DosView::NoteServiceCall();
  return DosView::Resolve(StrRef(dos.data(), static_cast<uint16_t>(dos.size()))).Host();
}

bool IsFile(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string NewShadow() {
  if (gDir.empty()) {
    std::string t = "/tmp/kpcutXXXXXX";
    if (!mkdtemp(t.data())) return "";
    gDir = t;
  }
  return gDir + "/" + std::to_string(++gShadows);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// dst's bytes and modification time made src's; dst is created only when
// create is set.
bool CopyFile(const std::string& src, const std::string& dst, bool create) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(dst.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  bool ok = out >= 0;
  char buf[8192];
  while (ok) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ok = WriteAll(out, buf, static_cast<size_t>(r));
  }
  struct stat st;
  if (ok && fstat(in, &st) == 0) {
    timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  if (out >= 0) close(out);
  close(in);
  return ok;
}

// The file's content before its first change since its name last changed.
void SaveContent(const std::string& path) {
  auto at = gSaved.find(path);
  if (at != gSaved.end()) return;
  if (!IsFile(path)) return;
  Rec r = Made(Kind::Content, path, NewShadow());
  if (r.Shadow.empty() || !CopyFile(path, r.Shadow, true)) return;
  gSaved[path] = gRecs.size();
  gRecs.push_back(std::move(r));
}

bool Under(const std::string& p, const std::string& dir) {
  return p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/';
}

// A name changed: its content (and that of what lies beneath it) is saved
// again at the next change.
void NameChanged(const std::string& p) {
  for (auto it = gSaved.begin(); it != gSaved.end();)
    it = it->first == p || Under(it->first, p) ? gSaved.erase(it) : std::next(it);
}

bool Touch(const std::string& a, const std::string& b) { return a == b || Under(a, b) || Under(b, a); }

bool Touches(const Rec& a, const Rec& b) {
  const std::string* pa[] = {&a.Path, a.What == Kind::Renamed ? &a.To : nullptr};
  const std::string* pb[] = {&b.Path, b.What == Kind::Renamed ? &b.To : nullptr};
  for (auto x : pa)
    for (auto y : pb)
      if (x && y && Touch(*x, *y)) return true;
  return false;
}

void Restore(const Rec& r, const std::string& at) {
  if (IsFile(at)) CopyFile(r.Shadow, at, false);
}

void Undo(const Rec& r) {
  switch (r.What) {
    case Kind::Content: Restore(r, r.Path); break;
    case Kind::Created: unlink(r.Path.c_str()); break;
    case Kind::Deleted:
      if (rename(r.Shadow.c_str(), r.Path.c_str()) != 0) CopyFile(r.Shadow, r.Path, true);
      break;
    case Kind::Renamed: rename(r.To.c_str(), r.Path.c_str()); break;
    case Kind::MadeDir: rmdir(r.Path.c_str()); break;
  }
}

// As a disk whose write was cut off leaves a sector: zeros or garbage.
void Garble(const Rec& r, const std::string& at, std::mt19937& rng) {
  std::vector<std::pair<int64_t, uint32_t>> spans;
  for (const auto& s : r.Spans)
    if (s.first >= 0 && s.second > 0) spans.push_back(s);
  if (spans.empty()) return;
  const auto& s = spans[rng() % spans.size()];
  const int64_t sector = (s.first + static_cast<int64_t>(rng() % s.second)) / 512 * 512;
  struct stat st;
  if (stat(at.c_str(), &st) != 0 || st.st_size <= sector) return;
  std::string bytes(static_cast<size_t>(std::min<int64_t>(512, st.st_size - sector)), '\0');
  if (rng() & 1)
    for (char& c : bytes) c = static_cast<char>(rng());
  int fd = open(at.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  pwrite(fd, bytes.data(), bytes.size(), sector);
  close(fd);
}

void Drop() {
  for (const Rec& r : gRecs)
    if (!r.Shadow.empty()) unlink(r.Shadow.c_str());
  if (!gDir.empty()) rmdir(gDir.c_str());
  gDir.clear();
  gRecs.clear();
  gSaved.clear();
  gPending = {};
}

}  // namespace

namespace PowerCut {

void Record(bool on) {
  Drop();
  gOn = on;
}

bool Recording() { return gOn; }

void Before(const Call& c) {
  if (!gOn || !c.Changes) return;
  gPending = {};
  switch (c.Kind) {
    case Service::Write:
    case Service::Truncate:
    case Service::SetStamp: {
      const std::string p = HostOf(c.Path);
      SaveContent(p);
      auto at = gSaved.find(p);
      if (at != gSaved.end() && c.Kind == Service::Write)
        gRecs[at->second].Spans.emplace_back(c.Offset, c.Length);
      break;
    }
    case Service::Create:
    case Service::CreateNew: {
      gPending.From = HostOf(c.Path);
      struct stat st;
      gPending.Existed = lstat(gPending.From.c_str(), &st) == 0;
      // DosCreate empties an existing file.
      if (gPending.Existed && c.Kind == Service::Create) SaveContent(gPending.From);
      break;
    }
    case Service::Delete:
      gPending.From = HostOf(c.Path);
      if (IsFile(gPending.From)) {
        gPending.Shadow = NewShadow();
        if (!gPending.Shadow.empty() && link(gPending.From.c_str(), gPending.Shadow.c_str()) != 0 &&
            !CopyFile(gPending.From, gPending.Shadow, true))
          gPending.Shadow.clear();
      }
      break;
    case Service::Rename:
      gPending.From = HostOf(c.Path);
      break;
    default:
      break;
  }
}

void After(const Call& c, uint16_t result) {
  if (!gOn) return;
  if (c.Kind == Service::Sync) {
    if (result == 0) Barrier();
    return;
  }
  if (!c.Changes) return;
  const std::string from = std::move(gPending.From);
  std::string shadow = std::move(gPending.Shadow);
  const bool existed = gPending.Existed;
  gPending = {};
  if (result != 0) {
    if (!shadow.empty()) unlink(shadow.c_str());
    return;
  }
  switch (c.Kind) {
    case Service::Create:
    case Service::CreateNew:
      if (!existed) {
        NameChanged(from);
        gRecs.push_back(Made(Kind::Created, from));
      }
      break;
    case Service::Delete:
      if (shadow.empty()) break;
      NameChanged(from);
      for (Rec& r : gRecs)
        if (r.What == Kind::Content && r.Now == from) r.Gone = true;
      gRecs.push_back(Made(Kind::Deleted, from, std::move(shadow)));
      break;
    case Service::Rename: {
      const std::string to = HostOf(c.Other);
      NameChanged(from);
      NameChanged(to);
      for (Rec& r : gRecs)
        if (r.What == Kind::Content && (r.Now == from || Under(r.Now, from)))
          r.Now = to + r.Now.substr(from.size());
      gRecs.push_back(Made(Kind::Renamed, from, "", to));
      break;
    }
    case Service::MakeDir: {
      const std::string p = HostOf(c.Path);
      gRecs.push_back(Made(Kind::MadeDir, p));
      break;
    }
    default:
      break;
  }
}

void Barrier() {
  const bool on = gOn;
  Drop();
  gOn = on;
}

void Cut(Mode mode, uint32_t seed) {
  const size_t n = gRecs.size();
  std::mt19937 rng(seed);
  std::vector<bool> drop(n, mode == Mode::None);
  if (mode == Mode::Names) {
    // The names stay as they are; each file's content goes back to what it
    // held at the barrier (nothing, for one created since), wherever its
    // name went meanwhile.
    for (size_t i = n; i-- > 0;)
      if (gRecs[i].What == Kind::Content && !gRecs[i].Gone) Restore(gRecs[i], gRecs[i].Now);
  } else {
    if (mode == Mode::Random) {
      for (size_t i = 0; i < n; ++i) drop[i] = drop[i] || (rng() & 1);
      // What came after a lost change and touches its names is lost with
      // it, so that the undoing finds each name as the change left it.
      for (size_t i = 0; i < n; ++i)
        if (drop[i])
          for (size_t j = i + 1; j < n; ++j) drop[j] = drop[j] || Touches(gRecs[j], gRecs[i]);
    }
    for (size_t i = n; i-- > 0;)
      if (drop[i]) Undo(gRecs[i]);
    if (mode == Mode::Random)
      for (size_t i = 0; i < n; ++i) {
        if (drop[i] || gRecs[i].What != Kind::Content || rng() % 3 != 0) continue;
        // Where the file lies: where its names took it, or, all of them
        // undone, where it was written.
        bool kept = false, undone = false;
        for (size_t j = i + 1; j < n; ++j)
          if (Touches(gRecs[j], gRecs[i])) (drop[j] ? undone : kept) = true;
        if (!(kept && undone) && !(kept && gRecs[i].Gone)) Garble(gRecs[i], undone ? gRecs[i].Path : gRecs[i].Now, rng);
      }
  }
  Barrier();
}

}  // namespace PowerCut
