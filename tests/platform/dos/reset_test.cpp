// KOPPEL.EXE under DOSBox cut off by a reset at moments spread over a big
// netcall: DOSBox killed, which loses what it held of what DOS had taken
// as written (journal records reach the host 4 KB at a time, log lines in
// fifties), as a DOS machine's buffers or a write-behind cache lose it.
// What the reset left is recovered once by KOPPEL.EXE under DOSBox and
// once, on a copy, by the native koppel, started as CrossPoint starts them
// after a reset: no exit code reached it, so it lists everything again,
// and it has cleared MailPath of packets and bundles. Afterwards every
// listed packet lies once, whole, named by one flow-file line (or was
// taken back), every received file once, whole, in its place, and no
// temporary, journal or busy flag is left.
//
// A moment is a change the host sees in the tree while DOSBox runs (the
// busy flag, the Kth copy or flow-file line, the Kth file gone from the
// inbound, ...): the moments do not hang on the machine's speed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "harness.h"
#include "support/netcall_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int PacketsSent = 40, BundlesSent = 6, AttachesSent = 3;
constexpr int CopiesSent = PacketsSent + BundlesSent;
// Each copy, attach and the request take a flow-file line.
constexpr int FlowLines = CopiesSent + AttachesSent + 1;
constexpr int MainPackets = 70, SecondPackets = 30, MainBundles = 20, SecondBundles = 10, Files = 30;
constexpr int MainMail = MainPackets + MainBundles;
constexpr int Inbound = MainMail + SecondPackets + SecondBundles + Files;
// Safety nets for a DOSBox start; an uncut netcall takes a few seconds.
constexpr int DosSeconds = 60;

std::string Hex8(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

const char* const Days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

// A bundle's extension: the day and a digit.
std::string BundleExt(int n) { return std::string(Days[(n / 10) % 7]) + static_cast<char>('0' + n % 10); }

// A netcall to 2:2437/305 that lasts a few seconds under DOSBox: packets,
// bundles, file attaches and a request sent; packets and bundles for both
// boxes and files in McMail's inbound.
void BigNetcall(kt::CrossPoint& xp) {
  using Kind = kt::CrossPoint::Kind;
  nc::SecondBox(xp.Config());
  const kt::PacketAddress boss{2, 2437, 305, 0}, second{2, 2400, 10, 0};
  for (int i = 0; i < PacketsSent; ++i)
    xp.Send(Kind::Copy, "XP/" + Hex8(0x24153000u + i) + ".PKT",
            nc::LabelledPacket(boss, 600 + 97 * (i % 23), "sent packet " + std::to_string(i)));
  for (int i = 0; i < BundlesSent; ++i)
    xp.Send(Kind::Copy, "XP/" + Hex8(0x449BFE00u + i) + ".TH" + std::to_string(i),
            kt::UniqueBytes("sent bundle " + std::to_string(i), 3000 + 700 * i));
  xp.Send(Kind::Request, "XP/09850131.REQ", "NODELIST\r\nFILES\r\n");
  for (int i = 0; i < AttachesSent; ++i)
    xp.Send(Kind::Attach, "XP/UPLOAD/BRIEF" + std::to_string(i) + ".TXT",
            kt::UniqueBytes("attach " + std::to_string(i), 1500 + 400 * i));
  const std::vector<std::string> mail = {"XP/SPOOL", "TAKEN/SPOOL"}, spool = {"XP/24000010.SPL"};
  for (int i = 0; i < MainPackets; ++i)
    xp.Receive("MCM/IN/" + Hex8(0x00A01000u + i) + ".PKT",
               nc::LabelledPacket(boss, 400 + 53 * (i % 31), "inbound main " + std::to_string(i)), mail);
  for (int i = 0; i < SecondPackets; ++i)
    xp.Receive("MCM/IN/" + Hex8(0x00B02000u + i) + ".PKT",
               nc::LabelledPacket(second, 400 + 61 * (i % 17), "inbound second " + std::to_string(i)),
               spool);
  for (int i = 0; i < MainBundles; ++i)
    xp.Receive("MCM/IN/0985011E." + BundleExt(i),
               kt::UniqueBytes("main bundle " + std::to_string(i), 1500 + 300 * (i % 11)), mail);
  for (int i = 0; i < SecondBundles; ++i)
    xp.Receive("MCM/IN/0000F001." + BundleExt(20 + i),
               kt::UniqueBytes("second bundle " + std::to_string(i), 1200 + 250 * i), spool);
  for (int i = 0; i < Files; ++i)
    xp.Receive("MCM/IN/FILE" + std::to_string(100 + i) + ".ZIP",
               kt::UniqueBytes("file " + std::to_string(i), 800 + 211 * (i % 13)),
               {"XP/FILES", "TAKEN/FILES"});
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsTemporary(const std::string& name) {
  const std::string n = Upper(name);
  return n.rfind("~KP", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".$$$") == 0;
}

// A packet or a bundle, by its name.
bool IsMail(const std::string& name) {
  const std::string n = Upper(name);
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos || n.size() - dot != 4) return false;
  const std::string ext = n.substr(dot + 1);
  if (ext == "PKT") return true;
  for (const char* d : Days)
    if (ext.compare(0, 2, d) == 0 && isalnum(static_cast<unsigned char>(ext[2]))) return true;
  return false;
}

// What the host sees of a tree while DOSBox runs on it.
struct Seen {
  bool Busy = false, Journal = false;
  bool JournalWas = false;  // at any look so far
  int Copies = 0;                            // under their final names in the outbound
  int FlowLines = 0;
  int InboundLeft = Inbound, InPath = 0, MailPath = 0;
};

void Look(const fs::path& root, Seen& s) {
  auto files = [&](const char* rel, const std::function<void(const std::string&)>& each) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(root / rel, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      each(it->path().filename().string());
  };
  s.Busy = s.Journal = false;
  s.Copies = s.InboundLeft = s.InPath = s.MailPath = 0;
  files("MCM/OUT", [&](const std::string& n) {
    s.Busy = s.Busy || Upper(n) == "09850131.BSY";
    s.Copies += IsMail(n) && !IsTemporary(n) ? 1 : 0;
  });
  files("XP", [&](const std::string& n) { s.Journal = s.Journal || Upper(n) == "KOPPEL.JRN"; });
  files("MCM/IN", [&](const std::string& n) { s.InboundLeft += IsTemporary(n) ? 0 : 1; });
  files("XP/FILES", [&](const std::string& n) { s.InPath += IsTemporary(n) ? 0 : 1; });
  files("XP/SPOOL", [&](const std::string& n) { s.MailPath += IsTemporary(n) ? 0 : 1; });
  std::ifstream flow(root / "MCM/OUT/09850131.FLO", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(flow)), std::istreambuf_iterator<char>());
  s.FlowLines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  s.JournalWas = s.JournalWas || s.Journal;
}

struct Moment {
  std::string Name;
  std::function<bool(const Seen&)> Came;
};

std::vector<Moment> Moments() {
  std::vector<Moment> m;
  m.push_back({"the journal made", [](const Seen& s) { return s.Journal; }});
  m.push_back({"the busy flag taken", [](const Seen& s) { return s.Busy; }});
  for (int k : {1, CopiesSent / 4, CopiesSent / 2, 3 * CopiesSent / 4, CopiesSent})
    m.push_back({std::to_string(k) + " of " + std::to_string(CopiesSent) + " copies in the outbound",
                 [k](const Seen& s) { return s.Copies >= k; }});
  for (int k : {1, FlowLines / 3, 2 * FlowLines / 3, FlowLines})
    m.push_back({std::to_string(k) + " of " + std::to_string(FlowLines) + " flow-file lines",
                 [k](const Seen& s) { return s.FlowLines >= k; }});
  for (int k : {1, Inbound / 4, Inbound / 2, 3 * Inbound / 4})
    m.push_back({std::to_string(k) + " of " + std::to_string(Inbound) + " gone from the inbound",
                 [k](const Seen& s) { return s.InboundLeft <= Inbound - k; }});
  for (int k : {1, Files})
    m.push_back({std::to_string(k) + " of " + std::to_string(Files) + " files in InPath",
                 [k](const Seen& s) { return s.InPath >= k; }});
  // Not the last: the commit follows its move within a few calls, and a
  // reset after the commit, before CrossPoint has the exit code, sends all
  // again whatever the program does.
  for (int k : {1, MainMail / 2, MainMail - 1})
    m.push_back({std::to_string(k) + " of " + std::to_string(MainMail) + " mail files in MailPath",
                 [k](const Seen& s) { return s.MailPath >= k; }});
  return m;
}

// The tree at to made a copy of the one at from.
void Replace(const fs::path& to, const fs::path& from) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// What CrossPoint does after a reset, before its next netcall.
void ClearMailPath(const fs::path& root) {
  for (const auto& e : fs::directory_iterator(root / "XP/SPOOL"))
    if (IsMail(e.path().filename().string())) fs::remove(e.path());
}

std::vector<std::string> Batch(const kt::Tree& tree) {
  std::vector<std::string> b = {"cd " + tree.Dos("XP").substr(2), "C:\\BIN\\DOSTOOL KEYS 1*1C0D > NUL",
                                "C:\\BIN\\KOPPEL.EXE FIDO.CFG"};
  for (const auto& l : dt::ErrorlevelTo("C:\\OUT\\RC.TXT")) b.push_back(l);
  b.push_back("cd \\");
  return b;
}

int ExitCode(const dt::Machine& m) {
  const std::string rc = m.Read("RC.TXT");
  return rc.empty() || !isdigit(static_cast<unsigned char>(rc[0])) ? -1 : std::stoi(rc);
}

struct Side {
  int ExitCode = -1;
  std::vector<std::string> Problems;
};

struct Outcome {
  std::string Left;  // what the reset left, in short
  bool Cut = false;
  Side Dos, Native;
  std::vector<std::string> Trouble;  // of the test itself
};

std::string LeftBehind(const fs::path& root) {
  int temporaries = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    temporaries += IsTemporary(it->path().filename().string()) ? 1 : 0;
  Seen s;
  Look(root, s);
  std::ostringstream o;
  const fs::path journal = root / "XP/KOPPEL.JRN";
  if (fs::exists(journal)) o << "journal " << fs::file_size(journal) << " bytes, ";
  o << temporaries << " temp, " << s.Copies << " copies, " << s.FlowLines << " lines, " << s.InboundLeft
    << " in inbound";
  if (s.Busy) o << ", busy";
  return o.str();
}

void Cut(const Moment& moment, Outcome& out) {
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  BigNetcall(xp);
  xp.LayOut();
  xp.BeginRound();
  dt::Machine m;
  m.Install(dt::KoppelExe());
  m.Install(dt::DosTool());
  const fs::path dos = m.Host("TMP/" + tree.Top().filename().string());
  fs::create_directories(dos.parent_path());
  fs::copy(tree.Top(), dos, fs::copy_options::recursive);

  {
    std::ofstream bat(m.Host("CUT.BAT"), std::ios::binary);
    bat << "@echo off\r\n";
    for (const auto& l : Batch(tree)) bat << l << "\r\n";
  }
  dt::DosBoxRun run(m.Host(""), "CUT.BAT", DosSeconds);
  Seen seen;
  while (!run.Ended()) {
    Look(dos, seen);
    if (moment.Came(seen) && run.Kill()) {
      out.Cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int status = run.Wait();
  if (out.Cut && status != 128 + SIGKILL) {
    out.Trouble.push_back("DOSBox was killed, and yet the script ended with status " + std::to_string(status));
    return;
  }
  if (!out.Cut) {
    out.Trouble.push_back("the moment did not come: DOSBox ended with status " + std::to_string(status) +
                          ", KOPPEL.EXE with code " + std::to_string(ExitCode(m)));
    return;
  }
  if (seen.JournalWas && !fs::exists(dos / "XP/KOPPEL.JRN")) {
    out.Trouble.push_back("cut off only after the run's commit, too late for the moment");
    return;
  }
  out.Left = LeftBehind(dos);
  const fs::path killed = m.Host("KILLED");
  fs::copy(dos, killed, fs::copy_options::recursive);

  // KOPPEL.EXE recovers under DOSBox; CrossPoint's model looks at its end
  // in the tree's own place, where the DOS paths lead natively.
  ClearMailPath(dos);
  if (m.Run(Batch(tree)) != 0) {
    out.Trouble.push_back("the recovering DOSBox did not run to its end: " + m.Log());
    return;
  }
  kt::RunResult dosRun;
  dosRun.ExitCode = out.Dos.ExitCode = ExitCode(m);
  Replace(tree.Top(), dos);
  xp.Act(dosRun);
  out.Dos.Problems = xp.Check();

  // The native koppel recovers a copy of what the reset left.
  Replace(tree.Top(), killed);
  ClearMailPath(tree.Root());
  kt::CrossPoint native(tree);
  BigNetcall(native);
  kt::RunResult r = native.Netcall();
  out.Native.ExitCode = r.ExitCode;
  out.Native.Problems = native.Check();
}

// The problems in short: their kinds, with how often each came.
std::string Kinds(const std::vector<std::string>& problems) {
  const std::pair<const char*, const char*> kinds[] = {
      {"\" lines name", "flow-file line twice"},
      {"hand-overs kept", "packet not once in the outbound"},
      {"busy flag is left", "busy flag left"},
      {"temporary is left", "temporary left"},
      {"KOPPEL.JRN is left", "journal left"},
      {"received ", "received file not once in its place"},
      {"flow file enters", "flow-file entry not once"},
      {"cut copy", "cut copy"},
  };
  std::map<std::string, int> count;
  for (const auto& p : problems) {
    std::string kind = p.substr(0, 50);
    for (const auto& [text, name] : kinds)
      if (p.find(text) != std::string::npos) {
        kind = name;
        break;
      }
    ++count[kind];
  }
  std::string s;
  for (const auto& [k, n] : count) s += (s.empty() ? "" : "; ") + k + (n > 1 ? " x" + std::to_string(n) : "");
  return s.empty() ? "ok" : s;
}

std::string Listed(const Side& side) {
  constexpr size_t Shown = 12;
  std::string s = "exit code " + std::to_string(side.ExitCode);
  for (size_t i = 0; i < side.Problems.size() && i < Shown; ++i) s += "\n    " + side.Problems[i];
  if (side.Problems.size() > Shown) s += "\n    ... " + std::to_string(side.Problems.size() - Shown) + " more";
  return s;
}

bool Broken(const Side& side) { return side.ExitCode != 0 || !side.Problems.empty(); }

TEST(ResetWalk, KoppelExeCutOffAtEveryMomentIsRecoveredByBothBuilds) {
  if (dt::KoppelExe().empty() || !fs::exists(dt::KoppelExe())) {
    if (!dt::Required()) GTEST_SKIP() << "KOPPEL.EXE is not built here";
    FAIL() << "KOPPEL.EXE is not built, and under CI the DOS tests must run";
  }
  if (std::system("command -v dosbox >/dev/null 2>&1") != 0) {
    if (!dt::Required()) GTEST_SKIP() << "DOSBox is not installed";
    FAIL() << "DOSBox is not installed, and under CI the DOS tests must run";
  }
  const std::vector<Moment> moments = Moments();
  std::vector<Outcome> outcomes(moments.size());
  // Each moment has a tree and a DOS machine of its own.
  std::atomic<size_t> next{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < moments.size();) {
        try {
          Cut(moments[i], outcomes[i]);
        } catch (const std::exception& e) {
          outcomes[i].Trouble.push_back(std::string("the test failed: ") + e.what());
        }
      }
    });
  for (auto& t : threads) t.join();

  int dosBroken = 0, nativeBroken = 0;
  for (size_t i = 0; i < moments.size(); ++i) {
    const Outcome& o = outcomes[i];
    if (!o.Trouble.empty()) {
      ADD_FAILURE() << moments[i].Name << ": " << o.Trouble.front();
      continue;
    }
    dosBroken += Broken(o.Dos) ? 1 : 0;
    nativeBroken += Broken(o.Native) ? 1 : 0;
    std::printf("%-34s left %s\n  KOPPEL.EXE: %d, %s\n  koppel:     %d, %s\n", moments[i].Name.c_str(),
                o.Left.c_str(), o.Dos.ExitCode, Kinds(o.Dos.Problems).c_str(), o.Native.ExitCode,
                Kinds(o.Native.Problems).c_str());
    if (Broken(o.Dos) || Broken(o.Native))
      ADD_FAILURE() << "cut off at " << moments[i].Name << " (left " << o.Left << ")\n  KOPPEL.EXE recovered, "
                    << Listed(o.Dos) << "\n  koppel recovered, " << Listed(o.Native);
  }
  std::printf("broken: %d of %zu moments recovered by KOPPEL.EXE, %d recovered by koppel\n", dosBroken,
              moments.size(), nativeBroken);
}

}  // namespace
