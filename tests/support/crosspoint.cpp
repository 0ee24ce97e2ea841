#include "support/crosspoint.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kt {

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string DirOf(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

std::string NameOf(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

bool IsTemporary(const std::string& name) {
  std::string n = Upper(name);
  return n.size() == 12 && n.rfind("~KP", 0) == 0 && n.compare(8, 4, ".$$$") == 0;
}

std::string Repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

std::string Shown(const std::string& bytes) {
  std::string s;
  for (char c : bytes.substr(0, 60)) {
    if (c == '\r')
      s += "\\r";
    else if (c == '\n')
      s += "\\n";
    else if (static_cast<unsigned char>(c) < 32)
      s += '.';
    else
      s += c;
  }
  return "\"" + s + (bytes.size() > 60 ? "...\"" : "\"");
}

// A text file appended to times: each append goes where a byte 26 in the
// last 128 bytes stood.
std::string Appended(std::string old, const std::string& request, int times) {
  if (times > 0) {
    size_t from = old.size() > 128 ? old.size() - 128 : 0;
    size_t eof = old.find('\x1a', from);
    if (eof != std::string::npos) old.resize(eof);
  }
  return old + Repeated(request, times);
}

}  // namespace

std::string UniqueBytes(const std::string& label, size_t size) {
  std::string s = label + "\r\n";
  unsigned seed = 0;
  for (char c : label) seed = seed * 31 + static_cast<unsigned char>(c);
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    s += static_cast<char>('A' + (seed >> 16) % 26);
  }
  s.resize(size);
  return s;
}

// --- FaultPlan and ScratchFile -----------------------------------------------

void FaultPlan::AddTo(RunOptions& options) const {
  options.ExtraEnv.emplace_back("KOPPEL_FAULTS", Plan);
  if (!TraceFile.empty()) options.ExtraEnv.emplace_back("KOPPEL_FAULT_TRACE", TraceFile);
}

std::vector<std::string> FaultPlan::Trace() const {
  std::ifstream in(TraceFile, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

ScratchFile::ScratchFile() {
  char tmpl[] = "/tmp/kptraceXXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  Path = tmpl;
}

ScratchFile::~ScratchFile() { unlink(Path.c_str()); }

// --- CrossPoint --------------------------------------------------------------

CrossPoint::CrossPoint(Tree& tree) : tree_(tree), setup_(tree) {}

void CrossPoint::Send(Kind what, const std::string& rel, const std::string& bytes) {
  Outgoing o;
  o.What = what;
  o.Rel = rel;
  o.Bytes = bytes;
  // CrossPoint lists its own packets by name, a file attach by its path.
  if (what != Kind::Attach && DirOf(rel) == "XP")
    o.Entry = NameOf(rel);
  else
    o.Entry = tree_.Dos(rel);
  sends_.push_back(o);
}

void CrossPoint::Receive(const std::string& rel, const std::string& bytes,
                         std::vector<std::string> places) {
  inbound_.push_back(Incoming{rel, bytes, std::move(places)});
}

void CrossPoint::Waiting(const std::string& rel, const std::string& bytes) {
  waiting_[Upper(rel)] = bytes;
  tree_.WriteFile(rel, bytes);
}

void CrossPoint::Removed(const std::string& rel) { waiting_.erase(Upper(rel)); }

void CrossPoint::WaitingLowerKind(const std::string& rel, const std::string& bytes) {
  lowerRel_ = rel;
  lowerBytes_ = bytes;
  tree_.WriteFile(rel, bytes);
}

std::string CrossPoint::UpperRel(const std::string& rel) { return Upper(rel); }

CrossPoint::Entry CrossPoint::EntryAt(const std::string& rel) const {
  Entry e;
  struct stat st;
  if (lstat(tree_.Host(rel).c_str(), &st) != 0) return e;
  e.Mode = st.st_mode;
  e.Size = st.st_size;
  e.Seconds = st.st_mtim.tv_sec;
  e.Nanoseconds = st.st_mtim.tv_nsec;
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) e.LinkTo = fs::read_symlink(tree_.Host(rel), ec).string();
  return e;
}

void CrossPoint::HostFlowPaths() {
  hostPaths_ = true;
  setup_.Ini->Add("FlowPaths=Host");
}

std::string CrossPoint::RequestRel(const Outgoing& s) const {
  if (!hostPaths_) return "MCM/OUT/" + NameOf(s.Rel);
  const std::string flow = NameOf(flowRel_);
  return DirOf(flowRel_) + "/" + flow.substr(0, flow.find('.')) + ".req";
}

std::string CrossPoint::FlowLineOf(const Outgoing& s) const {
  if (!hostPaths_) return s.Entry;
  if (s.What == Kind::Request) return "";
  return tree_.Host(s.Rel).string();
}

void CrossPoint::Hostile(const std::string& rel) { hostile_[Upper(rel)] = {rel, EntryAt(rel)}; }

void CrossPoint::Mended(const std::string& rel) { hostile_.erase(Upper(rel)); }

void CrossPoint::WriteCommand() {
  setup_.Command.Remove("Send=");
  for (const auto& s : sends_)
    if (s.Listed) setup_.Command.Add("Send=" + s.Entry);
  tree_.WriteFile("XP/" + setup_.CommandName, setup_.Command.Bytes());
}

void CrossPoint::LayOut() {
  setup_.Command.Remove("Send=");
  for (const auto& s : sends_)
    if (s.Listed) setup_.Command.Add("Send=" + s.Entry);
  tree_.LayOut(setup_);
  for (const auto& s : sends_) tree_.WriteFile(s.Rel, s.Bytes);
  for (const auto& i : inbound_) tree_.WriteFile(i.Rel, i.Bytes);
}

void CrossPoint::BeginRound() {
  round_.clear();
  for (const auto& s : sends_) round_.push_back(s.Listed);
}

void CrossPoint::Act(const RunResult& r) {
  // Killed, or no code at all: nothing happens before the next netcall.
  if (r.ExitCode < 0) return;
  const int code = r.ExitCode;
  if (code == 0 || code == 1) {
    for (size_t i = 0; i < sends_.size(); ++i) {
      if (i >= round_.size() || !round_[i]) continue;
      Outgoing& s = sends_[i];
      ++s.Kept;
      s.Listed = false;
      if (s.What == Kind::Copy) {
        std::error_code ec;
        if (auto p = tree_.Find(s.Rel)) fs::remove(*p, ec);
      }
    }
  }
  if (code <= 2) {
    const std::pair<const char*, const char*> paths[] = {{"XP/FILES", "TAKEN/FILES"},
                                                         {"XP/SPOOL", "TAKEN/SPOOL"}};
    for (const auto& [from, to] : paths) {
      tree_.MakeDir(to);
      for (const auto& n : tree_.List(from)) {
        if (IsHostile(std::string(from) + "/" + n)) continue;
        std::error_code ec;
        fs::rename(tree_.Host(std::string(from) + "/" + n),
                   tree_.Host(std::string(to) + "/" + std::to_string(++taken_) + "_" + n), ec);
      }
    }
  }
}

void CrossPoint::AfterPowerCut() {
  for (const auto& n : tree_.List("XP/SPOOL")) {
    const std::string rel = "XP/SPOOL/" + n, u = Upper(n);
    if (IsHostile(rel)) continue;
    const size_t dot = u.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    static const char* const days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    bool mail = ext == "PKT";
    for (const char* d : days) mail = mail || (ext.size() == 3 && ext.compare(0, 2, d) == 0);
    std::error_code ec;
    if (mail) fs::remove(tree_.Host(rel), ec);
  }
}

RunResult CrossPoint::Netcall(const RunOptions& options) {
  WriteCommand();
  BeginRound();
  RunResult r = tree_.Run(options);
  Act(r);
  return r;
}

std::vector<int> CrossPoint::Settle(int limit, const RunOptions& options) {
  std::vector<int> codes;
  for (int i = 0; i < limit; ++i) {
    RunResult r = Netcall(options);
    codes.push_back(r.ExitCode);
    if (r.ExitCode == 0) break;
  }
  return codes;
}

std::vector<std::string> CrossPoint::CheckFlowFile() const {
  std::vector<std::string> problems;
  int keptAtAll = 0;
  for (const auto& s : sends_) keptAtAll += s.Kept;
  auto old = waiting_.find(Upper(FlowRel()));
  std::string before = old == waiting_.end() ? "" : old->second;
  // Taken over, the lower kind's lines come first; the first append went
  // where a byte 26 stood.
  const bool takenOver = !lowerRel_.empty() && keptAtAll > 0;
  if (takenOver) before = Appended(lowerBytes_, "", 1);
  // The host's entry in the flow file's place takes no line.
  if (IsHostile(FlowRel())) {
    if (keptAtAll > 0)
      problems.push_back(std::to_string(keptAtAll) + " hand-overs kept, though the host holds the flow file's name");
    return problems;
  }
  auto flow = tree_.Find(FlowRel());
  if (!flow) {
    if (keptAtAll > 0 || old != waiting_.end())
      problems.push_back("no flow file, though " + std::to_string(keptAtAll) +
                         " hand-overs were kept");
    return problems;
  }
  const std::string all = tree_.ReadFile(FlowRel());
  if (keptAtAll == 0 && old == waiting_.end()) {
    problems.push_back("a flow file is left, though no hand-over was kept: " + Shown(all));
    return problems;
  }
  if (all.compare(0, before.size(), before) != 0) {
    problems.push_back("the flow file's old lines were changed: " + Shown(all));
    return problems;
  }
  const std::string bytes = all.substr(before.size());
  if (bytes.find('\x1a') != std::string::npos) problems.push_back("the flow file holds a byte 26");
  if (!bytes.empty() &&
      bytes.compare(bytes.size() - std::min<size_t>(2, bytes.size()), 2, "\r\n") != 0)
    problems.push_back("the flow file's last line is cut: ..." +
                       Shown(bytes.substr(bytes.size() - std::min<size_t>(30, bytes.size()))));
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  // A copy's line names the outbound as the program writes it for the
  // main zone (or as the host names it), then the copy's name.
  const std::string out = hostPaths_ ? tree_.Host("MCM/OUT").string() + "/" : tree_.Dos("MCM/OUT") + ".\\";
  const char separator = hostPaths_ ? '/' : '\\';
  std::map<std::string, int> named;    // outbound names by ^ lines
  std::map<std::string, int> entries;  // the other lines
  for (const auto& l : lines) {
    if (l.find_first_of("\r\n") != std::string::npos) {
      problems.push_back("flow-file line with a stray line end: " + Shown(l));
    } else if (!l.empty() && l[0] == '^') {
      if (l.compare(1, out.size(), out) != 0 || l.find(separator, 1 + out.size()) != std::string::npos)
        problems.push_back("flow-file line of no known form: " + Shown(l));
      else
        ++named[Upper(l.substr(1 + out.size()))];
    } else {
      ++entries[l];
    }
  }
  for (const auto& s : sends_) {
    if (s.What == Kind::Copy) continue;
    const std::string line = FlowLineOf(s);
    const int n = line.empty() ? 0 : entries[line];
    entries.erase(line);
    if (n != (line.empty() ? 0 : s.Kept))
      problems.push_back("the flow file enters " + s.Entry + " " + std::to_string(n) +
                         " times; hand-overs kept: " + std::to_string(s.Kept));
  }
  for (const auto& [l, n] : entries) problems.push_back("flow-file line of no entry: " + Shown(l));
  for (const auto& [name, n] : named) {
    std::string rel = "MCM/OUT/" + name;
    std::string copy = tree_.ReadFile(rel);
    bool isCopy = false;
    for (const auto& s : sends_) isCopy = isCopy || (s.What == Kind::Copy && s.Bytes == copy);
    if (!tree_.Exists(rel) || !isCopy)
      problems.push_back("a \"^\" line names " + name + ", which is no copy in the outbound");
    if (n != 1) problems.push_back(std::to_string(n) + " \"^\" lines name " + name);
  }
  for (const auto& n : tree_.List("MCM/OUT")) {
    if (waiting_.count(Upper("MCM/OUT/" + n)) || IsHostile("MCM/OUT/" + n)) continue;
    std::string copy = tree_.ReadFile("MCM/OUT/" + n);
    for (const auto& s : sends_)
      if (s.What == Kind::Copy && s.Bytes == copy && named.count(Upper(n)) == 0)
        problems.push_back("no \"^\" line names the copy MCM/OUT/" + n);
  }
  return problems;
}

bool CrossPoint::IsRequestCopy(const std::string& rel) const {
  for (const auto& s : sends_)
    if (s.What == Kind::Request && Upper(rel) == Upper(RequestRel(s))) return true;
  return false;
}

std::vector<std::string> CrossPoint::Check(bool placed) const {
  std::vector<std::string> problems;
  std::vector<std::string> fixed = {"XP/" + setup_.CommandName, "XP/XPOINT2.CFG", "XP/KOPPEL.INI"};
  for (const auto& [name, file] : setup_.Boxes) fixed.push_back("XP/" + name);
  if (!tree_.LogName().empty()) fixed.push_back("XP/" + tree_.LogName());
  for (auto& f : fixed) f = Upper(f);

  int keptAll = 0;
  for (const auto& s : sends_) keptAll += s.Kept;
  if (!lowerRel_.empty() && keptAll == 0 && !tree_.Exists(lowerRel_))
    problems.push_back(lowerRel_ + " is gone, though no hand-over was kept");
  for (const auto& [key, watched] : hostile_) {
    Entry now = EntryAt(watched.first);
    if (now.Mode == 0)
      problems.push_back("the host's " + watched.first + " is gone");
    else if (!(now == watched.second))
      problems.push_back("the host's " + watched.first + " was changed");
  }
  std::vector<std::vector<std::string>> sendPlaces(sends_.size()), inPlaces(inbound_.size());
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree_.Root(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = it->path().lexically_relative(tree_.Root()).generic_string();
    if (IsHostile(rel)) continue;
    if (it->is_directory(ec)) continue;
    const std::string name = NameOf(rel), dir = DirOf(rel);
    if (Upper(rel) == "XP/KOPPEL.JRN") {
      problems.push_back("KOPPEL.JRN is left");
      continue;
    }
    // The receipts of mail delivered into MailPath: the gateway's own, kept
    // until the next run; owed ones are delivered by every run that can.
    if (Upper(dir) == "XP/KOPPEL.DLV") continue;
    if (Upper(dir) == "XP/KOPPEL.OWE") {
      problems.push_back("mail owed to CrossPoint is left undelivered: " + rel);
      continue;
    }
    if (IsTemporary(name)) {
      problems.push_back("a temporary is left: " + rel);
      continue;
    }
    // A busy flag of a run would keep the mailer from the node for good.
    if (Upper(name).size() > 4 && Upper(name).substr(Upper(name).size() - 4) == ".BSY" &&
        waiting_.count(Upper(rel)) == 0) {
      problems.push_back("a busy flag is left: " + rel + ": " + Shown(tree_.ReadFile(rel)));
      continue;
    }
    if (std::find(fixed.begin(), fixed.end(), Upper(rel)) != fixed.end() || dir == "MCM/SEMA" ||
        Upper(rel) == Upper(FlowRel()))
      continue;
    const std::string bytes = tree_.ReadFile(rel);
    auto old = waiting_.find(Upper(rel));
    bool known = false;
    if (!lowerRel_.empty() && Upper(rel) == Upper(lowerRel_)) {
      known = true;
      if (keptAll > 0)
        problems.push_back(rel + " is still there, though the flow file has taken it over");
      else if (bytes != lowerBytes_)
        problems.push_back("the lower kind " + rel + " was changed: " + Shown(bytes));
    }
    if (old != waiting_.end() && !IsRequestCopy(rel)) {
      known = true;
      if (bytes != old->second)
        problems.push_back("the waiting " + rel + " was changed: " + Shown(bytes));
    }
    for (size_t i = 0; i < sends_.size() && !known; ++i) {
      const Outgoing& s = sends_[i];
      if (Upper(rel) == Upper(s.Rel)) {
        known = true;
        if (bytes != s.Bytes) problems.push_back("CrossPoint's " + rel + " was changed");
      } else if (s.What == Kind::Request && Upper(rel) == Upper(RequestRel(s))) {
        known = true;
        if (bytes != Appended(old == waiting_.end() ? "" : old->second, s.Bytes, s.Kept))
          problems.push_back("the request in the outbound holds " + Shown(bytes) + " after " +
                             std::to_string(s.Kept) + " kept hand-overs of " + Shown(s.Bytes));
      } else if (s.What == Kind::Copy && bytes == s.Bytes) {
        known = true;
        sendPlaces[i].push_back(rel);
      }
    }
    for (size_t i = 0; i < inbound_.size() && !known; ++i)
      if (bytes == inbound_[i].Bytes) {
        known = true;
        inPlaces[i].push_back(rel);
      }
    if (known) continue;
    std::string whole;
    for (const auto& s : sends_)
      if (bytes.size() < s.Bytes.size() && s.Bytes.compare(0, bytes.size(), bytes) == 0)
        whole = s.Rel;
    for (const auto& i : inbound_)
      if (bytes.size() < i.Bytes.size() && i.Bytes.compare(0, bytes.size(), bytes) == 0)
        whole = i.Rel;
    if (bytes.empty())
      problems.push_back("an empty file lies at " + rel);
    else if (!whole.empty())
      problems.push_back("a cut copy of " + whole + " (" + std::to_string(bytes.size()) +
                         " bytes) lies at " + rel);
    else
      problems.push_back("a file nobody wrote lies at " + rel + ": " + Shown(bytes));
  }

  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s.empty() ? std::string("nowhere") : s;
  };
  for (size_t i = 0; i < sends_.size(); ++i) {
    const Outgoing& s = sends_[i];
    if (s.What != Kind::Copy) continue;
    int inOutbound = 0;
    for (const auto& p : sendPlaces[i]) inOutbound += DirOf(p) == "MCM/OUT" ? 1 : 0;
    if (inOutbound != s.Kept || sendPlaces[i].size() != static_cast<size_t>(inOutbound))
      problems.push_back(s.Entry + ": copies at " + joined(sendPlaces[i]) +
                         "; hand-overs kept: " + std::to_string(s.Kept));
  }
  for (size_t i = 0; i < sends_.size(); ++i) {
    const Outgoing& s = sends_[i];
    if (s.What == Kind::Request && s.Kept == 0 && tree_.Exists(RequestRel(s)) &&
        waiting_.count(Upper(RequestRel(s))) == 0 && !IsHostile(RequestRel(s)))
      problems.push_back("the request is in the outbound, though no hand-over was kept");
    if (s.Listed && !tree_.Exists(s.Rel)) problems.push_back("CrossPoint's " + s.Rel + " is gone");
  }
  for (size_t i = 0; i < inbound_.size(); ++i) {
    const Incoming& in = inbound_[i];
    bool once = inPlaces[i].size() == 1;
    if (!once || (placed && std::find(in.Places.begin(), in.Places.end(), DirOf(inPlaces[i][0])) ==
                                in.Places.end()))
      problems.push_back("received " + in.Rel + " lies at " + joined(inPlaces[i]) +
                         "; its places: " + joined(in.Places));
  }
  for (auto& p : CheckFlowFile()) problems.push_back(p);
  return problems;
}

}  // namespace kt
