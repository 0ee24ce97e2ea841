// A netcall of many files, timed, beside the same copies and moves done by
// cp and mv. Usage:
//   netcall_bench [packets-to-send [inbound-files [kb]]] [--runs N]
//                 [--baseline KOPPEL] [--layout DIR]
// (defaults 200, 2000 and 50 KB to send, 10 KB inbound, 3 runs). Runs koppel
// with standard output a pipe and under a pseudo-terminal (script -qec), the
// way CrossPoint starts it in a console, each N times on a fresh tree, and
// prints the medians. With --baseline, another koppel binary (an earlier
// build, see bench/baseline.sh) runs on the same trees in turn with it.
// With --layout, the tree is only laid out in DIR (to run koppel there by
// hand, under strace or perf: cd DIR/XP && koppel FIDO.CFG).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/packet.h"

namespace fs = std::filesystem;

namespace {

struct Counts {
  int Send = 200;
  int Inbound = 2000;
  size_t SendBytes = 50 * 1024;
  size_t InboundBytes = 10 * 1024;
};

std::string Dos(const fs::path& p) {
  std::string s = "C:";
  for (char c : p.string()) s += c == '/' ? '\\' : static_cast<char>(std::toupper(c));
  return s;
}

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteLines(const fs::path& p, const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  Write(p, s);
}

std::string Hex8(unsigned v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

struct Plan {
  // Moves the cp/mv run makes: (files, target directory).
  std::vector<std::pair<std::vector<fs::path>, fs::path>> Stage1, Stage2;
  std::vector<fs::path> Sends;
};

// The tree: CrossPoint in XP, McMail in MCM. Two boxes; the call is for the
// first, whose mail goes on to MailPath; the second's stays spooled.
Plan LayOut(const fs::path& root, const Counts& n) {
  fs::remove_all(root);
  for (const char* d : {"XP/FILES", "XP/SPOOL", "XP/OUTGO", "MCM/OUT", "MCM/IN", "MCM/SEMA"})
    fs::create_directories(root / d);
  const fs::path xp = root / "XP";
  std::vector<std::string> command = {"# XP-FM netcall", "", "Colors=$70 $7F $1E",
                                      "Text=Benchmark", "Phone=0202-305305", "LogNew=0471.TMP",
                                      "Called=2:2437/305", "InPath=" + Dos(xp / "FILES") + "\\",
                                      "MailPath=" + Dos(xp / "SPOOL") + "\\",
                                      "ExtendedFilenames=Y"};
  Plan plan;
  std::mt19937 gen(42);
  for (int i = 0; i < n.Send; ++i) {
    std::string name = Hex8(0x24150000u + static_cast<unsigned>(i)) + ".PKT";
    kt::PacketSpec s;
    s.Dest = {2, 2437, 305, 0};
    s.Size = n.SendBytes;
    Write(xp / "OUTGO" / name, kt::BuildPacket(s));
    command.push_back("Send=OUTGO\\" + name);
    plan.Sends.push_back(xp / "OUTGO" / name);
  }
  WriteLines(xp / "FIDO.CFG", command);
  WriteLines(xp / "XPOINT2.CFG", {"DefaultFidoBox=2:2437/305"});
  WriteLines(xp / "24370305.BFG", {"Boxname=2:2437/305"});
  WriteLines(xp / "24000010.BFG", {"Boxname=2:2400/10"});
  WriteLines(xp / "KOPPEL.INI",
             {"Outbound=" + Dos(root / "MCM/OUT"), "Inbound=" + Dos(root / "MCM/IN"),
              "Semaphore=" + Dos(root / "MCM/SEMA"), "2:2437/305=0985", "2:2400/10=0960"});

  // Inbound: 30 % packets and 15 % bundles for the called box, 20 % and 10 %
  // for the other, 25 % other files.
  std::vector<fs::path> mine, other, files;
  const char* days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  std::string filler(n.InboundBytes, '\0');
  for (auto& c : filler) c = static_cast<char>(gen());
  for (int i = 0; i < n.Inbound; ++i) {
    int kind = i % 20;
    std::string name;
    std::string bytes;
    if (kind < 6 || (kind >= 9 && kind < 13)) {
      kt::PacketSpec s;
      s.Dest = kind < 6 ? kt::PacketAddress{2, 2437, 305, 12} : kt::PacketAddress{2, 2400, 10, 3};
      s.Size = n.InboundBytes;
      name = Hex8(0x1D000000u + static_cast<unsigned>(i)) + ".PKT";
      bytes = kt::BuildPacket(s);
      (kind < 6 ? mine : other).push_back(root / "MCM/IN" / name);
    } else if (kind < 15) {
      bool m = kind < 9;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04X", i);
      name = std::string(m ? "0985" : "0960") + buf + "." + days[i % 7] +
             static_cast<char>('0' + i % 10);
      bytes = filler;
      (m ? mine : other).push_back(root / "MCM/IN" / name);
    } else {
      name = "F" + std::to_string(i) + ".ZIP";
      bytes = filler;
      files.push_back(root / "MCM/IN" / name);
    }
    Write(root / "MCM/IN" / name, bytes);
  }
  plan.Stage1 = {{mine, xp / "24370305.SPL"}, {other, xp / "24000010.SPL"}, {files, xp / "FILES"}};
  std::vector<fs::path> spooled;
  for (const auto& p : mine) spooled.push_back(xp / "24370305.SPL" / p.filename());
  plan.Stage2 = {{spooled, xp / "SPOOL"}};
  return plan;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

double RunKoppel(const std::string& binary, const fs::path& root, bool tty) {
  std::string cd = "cd " + Quote(root / "XP") + " && ";
  std::string run = binary + " FIDO.CFG";
  std::string cmd = tty ? cd + "script -qec '" + run + "' /dev/null >/dev/null 2>&1"
                        : cd + run + " </dev/null >/dev/null 2>&1";
  auto start = std::chrono::steady_clock::now();
  int rc = Shell(cmd);
  double s = Seconds(start);
  if (rc != 0) std::fprintf(stderr, "koppel ended with status %d\n", rc);
  return s;
}

double RunCpMv(const fs::path& root, const Plan& plan) {
  (void)root;
  auto start = std::chrono::steady_clock::now();
  std::string cp = "cp -p";
  for (const auto& p : plan.Sends) cp += " " + Quote(p);
  Shell(cp + " " + Quote(root / "MCM/OUT"));
  for (const auto* stage : {&plan.Stage1, &plan.Stage2})
    for (const auto& [list, dir] : *stage) {
      fs::create_directories(dir);
      std::string mv = "mv";
      for (const auto& p : list) mv += " " + Quote(p);
      if (!list.empty()) Shell(mv + " " + Quote(dir));
    }
  return Seconds(start);
}

size_t Count(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

void Report(const fs::path& root) {
  std::printf("    outbound %zu, inbound %zu, spool 24370305 %zu, spool 24000010 %zu, "
              "InPath %zu, MailPath %zu\n",
              Count(root / "MCM/OUT"), Count(root / "MCM/IN"), Count(root / "XP/24370305.SPL"),
              Count(root / "XP/24000010.SPL"), Count(root / "XP/FILES"),
              Count(root / "XP/SPOOL"));
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Counts n;
  int runs = 3;
  std::string baseline, layoutOnly;
  std::vector<std::string> numbers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--baseline" && i + 1 < argc) baseline = argv[++i];
    else if (a == "--layout" && i + 1 < argc) layoutOnly = argv[++i];
    else numbers.push_back(a);
  }
  if (numbers.size() > 0) n.Send = std::atoi(numbers[0].c_str());
  if (numbers.size() > 1) n.Inbound = std::atoi(numbers[1].c_str());
  if (numbers.size() > 2) n.SendBytes = static_cast<size_t>(std::atoi(numbers[2].c_str())) * 1024;
  if (n.Send > 200) {
    std::fprintf(stderr, "the send list holds at most 200 entries\n");
    return 1;
  }
  if (runs < 1) runs = 1;
  if (!layoutOnly.empty()) {
    LayOut(fs::absolute(layoutOnly), n);
    return 0;
  }
  // Eight characters, so that the DOS form of the path names it exactly.
  char tmpl[] = "/tmp/KPXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;

  std::printf("netcall: %d packets of %zu KB to send, %d inbound files of %zu KB; "
              "medians of %d runs\n",
              n.Send, n.SendBytes / 1024, n.Inbound, n.InboundBytes / 1024, runs);
  for (bool tty : {false, true}) {
    std::vector<double> now, before, cpmv;
    for (int r = 0; r < runs; ++r) {
      LayOut(root, n);
      now.push_back(RunKoppel(KOPPEL_BINARY, root, tty));
      if (r == 0) Report(root);
      if (!baseline.empty()) {
        LayOut(root, n);
        before.push_back(RunKoppel(baseline, root, tty));
      }
      Plan plan = LayOut(root, n);
      cpmv.push_back(RunCpMv(root, plan));
    }
    const char* out = tty ? "a pty" : "a pipe";
    std::printf("  standard output %s:\n", out);
    std::printf("    koppel                  %7.3f s\n", Median(now));
    if (!baseline.empty()) {
      std::printf("    koppel before           %7.3f s\n", Median(before));
      std::printf("    ratio now / before      %7.2f\n", Median(now) / Median(before));
    }
    std::printf("    cp and mv, same work    %7.3f s\n", Median(cpmv));
    std::printf("    ratio koppel / cp+mv    %7.2f\n", Median(now) / Median(cpmv));
  }
  fs::remove_all(root);
  return 0;
}
