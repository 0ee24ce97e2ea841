// The fault plan: rules, read from a short text, that make chosen calls of
// the file services fail, store less than asked, end the process as a crash
// would or note a break, so that tests reach every step of a run without
// luck. Modelled on SQLite's fault-injecting test file system. Also the count
// and the trace of the file-changing calls, which tell a test what the Nth
// call is, and the paths of the handles the program holds.
#include "platform/posix/testing/faults.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/posix/breaks.h"
#include "platform/posix/testing/hooks.h"
#include "platform/posix/testing/powercut.h"
#include "platform/text.h"

namespace {

constexpr const char* ServiceNames[] = {
    "open",     "create", "createnew", "read",      "write",    "seek",      "truncate", "close", "getstamp",
    "setstamp", "delete", "rename",    "mkdir",     "findfirst", "findnext", "freespace", "lock",
    "sync",
};
constexpr int ServiceCount = sizeof ServiceNames / sizeof ServiceNames[0];
static_assert(ServiceCount == static_cast<int>(Faults::Service::Sync) + 1);
// A rule's service that stands for every file-changing call.
constexpr int AnyChange = ServiceCount;

enum class Action : uint8_t { Fail, Short, Crash, Break, Cut };

struct Rule {
  Action Act = Action::Fail;
  uint64_t N = 0;
  bool Onwards = false;
  int Service = AnyChange;
  bool HasValue = false;
  uint32_t Value = 0;
  std::string Text;  // a to z in upper case; empty: every path
  uint64_t Seen = 0;  // calls matched so far
  bool AtEnd = false;  // a cut at the process's end, not before a call
  PowerCut::Mode Mode = PowerCut::Mode::Names;
  uint32_t Seed = 0;
};

std::vector<Rule> gRules;
uint64_t gChanges = 0;
int gTraceFd = -1;


bool Contains(std::string_view path, const std::string& text) {
  for (size_t i = 0; i + text.size() <= path.size(); ++i) {
    size_t k = 0;
    while (k < text.size() && UpperAz(path[i + k]) == text[k]) ++k;
    if (k == text.size()) return true;
  }
  return false;
}

bool Take(std::string_view& t, char c) {
  if (t.empty() || t[0] != c) return false;
  t.remove_prefix(1);
  return true;
}

// Decimal digits, at least one, up to max.
bool TakeNumber(std::string_view& t, uint64_t max, uint64_t& v) {
  size_t i = 0;
  v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(t[i] - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  t.remove_prefix(i);
  return i > 0;
}

bool ParseRule(std::string_view t, Rule& r) {
  size_t at = t.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view action = t.substr(0, at);
  if (action == "fail") r.Act = Action::Fail;
  else if (action == "short") r.Act = Action::Short;
  else if (action == "crash") r.Act = Action::Crash;
  else if (action == "break") r.Act = Action::Break;
  else if (action == "cut") r.Act = Action::Cut;
  else return false;
  t.remove_prefix(at + 1);
  const bool cut = r.Act == Action::Cut;
  if (cut && t.substr(0, 3) == "end") {
    r.AtEnd = true;
    t.remove_prefix(3);
  } else if (!TakeNumber(t, UINT64_MAX, r.N) || r.N == 0) {
    return false;
  }
  r.Onwards = Take(t, '+');
  if (r.AtEnd && !t.empty() && t[0] != ':') return false;
  if (Take(t, '/')) {
    std::string_view name = t.substr(0, t.find_first_of("=~:"));
    t.remove_prefix(name.size());
    r.Service = name == "change" ? AnyChange : -1;
    for (int i = 0; i < ServiceCount; ++i)
      if (name == ServiceNames[i]) r.Service = i;
    if (r.Service < 0) return false;
  }
  if (cut && Take(t, ':')) {
    std::string_view mode = t.substr(0, t.find_first_of(":~"));
    t.remove_prefix(mode.size());
    if (mode == "names") {
      r.Mode = PowerCut::Mode::Names;
    } else if (mode == "none") {
      r.Mode = PowerCut::Mode::None;
    } else if (mode == "random") {
      uint64_t seed;
      if (!Take(t, ':') || !TakeNumber(t, UINT32_MAX, seed)) return false;
      r.Mode = PowerCut::Mode::Random;
      r.Seed = static_cast<uint32_t>(seed);
    } else {
      return false;
    }
  }
  if (Take(t, '=')) {
    uint64_t v;
    if (!TakeNumber(t, INT32_MAX, v)) return false;
    r.HasValue = true;
    r.Value = static_cast<uint32_t>(v);
  }
  if (Take(t, '~')) {
    if (t.empty()) return false;
    for (char c : t) r.Text += UpperAz(c);
    t = {};
  }
  if (!t.empty()) return false;
  const bool freeSpace = r.Service == static_cast<int>(Faults::Service::FreeSpace);
  switch (r.Act) {
    case Action::Fail:
      return r.HasValue && (freeSpace || (r.Value >= 1 && r.Value <= UINT16_MAX));
    case Action::Short:
      return r.HasValue && r.Value <= UINT16_MAX && r.Service == static_cast<int>(Faults::Service::Write);
    case Action::Crash:
    case Action::Break:
      return !r.HasValue;
    case Action::Cut:
      return !r.HasValue && !r.Onwards;
  }
  return false;
}

// One line, written at once: a crash right after it must not lose it.
void Trace(uint64_t number, Faults::Service s, std::string_view path, std::string_view other) {
  std::string line = std::to_string(number);
  line += ' ';
  line += ServiceNames[static_cast<int>(s)];
  line += ' ';
  line += path;
  if (!other.empty()) {
    line += ' ';
    line += other;
  }
  line += '\n';
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    ssize_t w = write(gTraceFd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

namespace Faults {

Outcome Enter(Call& call) {
  const bool changes = call.Changes;
  const Service service = call.Kind;
  const std::string_view path = call.Path, other = call.Other;
  if (changes) {
    call.Number = ++gChanges;
    if (gTraceFd >= 0) Trace(gChanges, service, path, other);
  }
  Outcome out;
  bool crash = false, brk = false;
  const Rule* cut = nullptr;
  for (Rule& r : gRules) {
    if (r.AtEnd) continue;
    if (r.Service == AnyChange ? !changes : r.Service != static_cast<int>(service)) continue;
    if (!r.Text.empty() && !Contains(path, r.Text) && !Contains(other, r.Text)) continue;
    ++r.Seen;
    if (r.Onwards ? r.Seen < r.N : r.Seen != r.N) continue;
    switch (r.Act) {
      case Action::Crash: crash = true; break;
      case Action::Cut:
        if (!cut) cut = &r;
        break;
      case Action::Break: brk = true; break;
      case Action::Fail:
      case Action::Short:
        if (!out.Fail && !out.Short) {
          (r.Act == Action::Fail ? out.Fail : out.Short) = true;
          out.Value = r.Value;
        }
        break;
    }
  }
  if (cut) PowerCut::Cut(cut->Mode, cut->Seed);
  // As a crash would: no exit procedures, no terminal given back, no
  // buffer written.
  if (crash || cut) {
    kill(getpid(), SIGKILL);
    _exit(137);
  }
  if (brk) PosixBreakArrived(SIGINT);
  if (!out.Fail) PowerCut::Before(call);
  return out;
}

void AtEnd() {
  for (const Rule& r : gRules)
    if (r.AtEnd) {
      PowerCut::Cut(r.Mode, r.Seed);
      break;
    }
  PowerCut::Record(false);
}

}  // namespace Faults

namespace HostFs {

bool SetFaultPlan(std::string_view plan) {
  std::vector<Rule> rules;
  for (;;) {
    size_t semi = plan.find(';');
    Rule r;
    if (!ParseRule(plan.substr(0, semi), r)) return false;
    rules.push_back(std::move(r));
    if (semi == std::string_view::npos) break;
    plan.remove_prefix(semi + 1);
  }
  gRules = std::move(rules);
  bool cuts = false;
  for (const Rule& r : gRules) cuts = cuts || r.Act == Action::Cut;
  PowerCut::Record(cuts);
  return true;
}

void ClearFaultPlan() {
  gRules.clear();
  PowerCut::Record(false);
}

uint64_t FileChangeCount() { return gChanges; }

bool SetFaultTrace(std::string_view hostFile) {
  if (gTraceFd >= 0) close(gTraceFd);
  gTraceFd = -1;
  if (hostFile.empty()) return true;
  gTraceFd = open(std::string(hostFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  return gTraceFd >= 0;
}

}  // namespace HostFs
