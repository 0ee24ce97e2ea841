// A netcall of many files, timed, beside the same work done by the shell's
// tools. Usage:
//   netcall_bench [packets-to-send [inbound-files [kb]]] [--runs N]
//                 [--baseline KOPPEL] [--no-barrier] [--layout DIR] [--no-pause]
//                 [--no-large] [--in DIR]
// (defaults 200, 2000 and 50 KB to send, 10 KB inbound, 5 runs). Runs koppel
// with standard output a pipe and under a pseudo-terminal (script -qec), the
// way CrossPoint starts it in a console, each N times on a fresh tree, in
// turn with cp for the sends and cp + rm, or mv, for the moves on the same
// files, and prints the medians and their ratios. In each round the floor
// (bench/floor: the least a crash-safe copier does for the same work) takes
// its turn as well, and its trees are compared with koppel's. With
// --baseline, another koppel binary (an earlier build, see
// bench/baseline.sh) takes its turn on the same trees; with --no-barrier,
// so does koppel_no_barrier, this build with barriers that sync nothing.
// Beside the medians, the spread of each koppel's times and each round's
// ratio. Then, where strace is installed, the system calls of one netcall
// per copied file (koppel's and the floor's), its syncfs calls and the
// time spent in them, and the bytes and writes it sends to a terminal; the
// processor time of the 30-second pause after a fatal error; and the
// time per file of a netcall with ten times the inbound files beside that
// of the first size, both run in turn up to three times.
// With --layout, the tree is only laid out in DIR (to run koppel there by
// hand, under strace or perf: cd DIR/XP && koppel FIDO.CFG), and the
// floor's work list written beside it (floor DIR.floor). --in lays the
// timed trees out below DIR instead of /tmp, to time another file system.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/packet.h"
#include "../tests/support/shell.h"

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
  // Written out before anything is timed, so that no command pays for the
  // layout's writeback.
  sync();
  return plan;
}

// The flow file of the called address, 2:2437/305, in the main zone's
// outbound.
fs::path FlowFile(const fs::path& root) { return root / "MCM/OUT/09850131.FLO"; }

// The floor's work list (see bench/floor/floor.cpp) from the same plan, in
// koppel's order and phases: the sends, the sorter's moves into the spools,
// InPath's, MailPath's. MailPath's sources are renamed into a receipts
// folder instead of deleted, as koppel keeps them until its next run.
void WriteFloorList(const fs::path& list, const fs::path& root, const Plan& plan) {
  std::string s = "journal\t" + (root / "XP/FLOOR.JRN").string() + "\nlog\t" +
                  (root / "XP/FLOOR.LOG").string() + "\nflow\t" + FlowFile(root).string() + "\n";
  for (const auto& p : plan.Sends) s += "send\t" + p.string() + "\t" + (root / "MCM/OUT").string() + "\n";
  for (const auto& [files, dir] : plan.Stage1) {
    // InPath's moves are the receiving phase's, after the sorting.
    if (dir == root / "XP/FILES") s += "phase\n";
    for (const auto& p : files) s += "move\t" + p.string() + "\t" + dir.string() + "\n";
  }
  s += "phase\n";
  for (const auto& [files, dir] : plan.Stage2)
    for (const auto& p : files)
      s += "move\t" + p.string() + "\t" + dir.string() + "\t" + (root / "XP/FLOOR.DLV").string() + "\n";
  Write(list, s);
}

long long Stamp(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The stamps of the files a run copies, by name, taken before it: each
// round lays the tree out afresh, so a copy's stamp is compared as its
// offset from its source's.
std::map<std::string, long long> SourceStamps(const Plan& plan) {
  std::map<std::string, long long> stamps;
  auto take = [&](const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0) stamps[p.filename().string()] = Stamp(st);
  };
  for (const auto& p : plan.Sends) take(p);
  for (const auto& [files, dir] : plan.Stage1)
    for (const auto& p : files) take(p);
  return stamps;
}

// What a run leaves in the folders its copies go to or come from. Left
// out: the journals, logs and koppel's own KOPPEL.* files (its receipts
// folder among them) in XP, and MCM/SEMA, where koppel tells the mailer to
// rescan. The flow file is kept as its lines in a common form (below).
const char* const ComparedFolders[] = {"MCM/OUT",         "MCM/IN",   "XP/OUTGO", "XP/24370305.SPL",
                                       "XP/24000010.SPL", "XP/FILES", "XP/SPOOL"};
struct FileState {
  long long Size = -1;
  long long StampOffset = 0;
  std::string Bytes;
};
struct Outcome {
  std::map<std::string, FileState> Files;
  std::vector<std::string> Flow;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A flow-file line without what is only koppel's form of it: koppel names
// the outbound as a DOS path, the main zone's with an empty extension
// ("OUT."), the floor by the host's path. Both must name the same file in
// the same folder with the same lead character and a CR LF end.
std::string FlowEntry(std::string line) {
  std::string end = "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  else end = " (no CR)";
  if (line.empty()) return "(empty line)" + end;
  const char lead = line[0];
  const size_t cut = line.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return line + end;
  std::string dir = line.substr(1, cut - 1);
  const std::string name = line.substr(cut + 1);
  if (line[cut] == '/') {
    dir = Dos(dir);
  } else if (!dir.empty() && dir.back() == '.') {
    dir.pop_back();
  }
  return std::string(1, lead) + dir + "\\" + name + end;
}

Outcome Snapshot(const fs::path& root, const std::map<std::string, long long>& sources) {
  Outcome o;
  for (const char* folder : ComparedFolders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(root / folder, ec); it != fs::directory_iterator(); ++it) {
      const fs::path p = it->path();
      const std::string name = p.filename().string(), rel = std::string(folder) + "/" + name;
      FileState f;
      struct stat st {};
      if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        f.Bytes = "(not a file)";
        o.Files[rel] = f;
        continue;
      }
      std::string bytes = ReadAll(p);
      if (p == FlowFile(root)) {
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);) o.Flow.push_back(FlowEntry(line));
        f.Bytes = "(flow file)";
        o.Files[rel] = f;
        continue;
      }
      f.Size = static_cast<long long>(st.st_size);
      auto src = sources.find(name);
      // A file without a source keeps its own stamp, which then differs.
      f.StampOffset = Stamp(st) - (src != sources.end() ? src->second : 0);
      f.Bytes = std::move(bytes);
      o.Files[rel] = std::move(f);
    }
  }
  return o;
}

// What differs between koppel's outcome and the floor's, one line each.
std::vector<std::string> Differences(const Outcome& k, const Outcome& f) {
  std::vector<std::string> d;
  for (const auto& [rel, kf] : k.Files) {
    auto it = f.Files.find(rel);
    if (it == f.Files.end()) {
      d.push_back(rel + ": only in koppel's tree");
      continue;
    }
    const FileState& ff = it->second;
    if (kf.Size != ff.Size)
      d.push_back(rel + ": size " + std::to_string(kf.Size) + " (koppel), " + std::to_string(ff.Size) + " (floor)");
    if (kf.StampOffset != ff.StampOffset)
      d.push_back(rel + ": stamp off its source's by " + std::to_string(kf.StampOffset) + " ns (koppel), " +
                  std::to_string(ff.StampOffset) + " ns (floor)");
    if (kf.Bytes != ff.Bytes) {
      size_t at = 0;
      while (at < kf.Bytes.size() && at < ff.Bytes.size() && kf.Bytes[at] == ff.Bytes[at]) ++at;
      d.push_back(rel + ": contents differ from byte " + std::to_string(at));
    }
  }
  for (const auto& [rel, ff] : f.Files)
    if (k.Files.find(rel) == k.Files.end()) d.push_back(rel + ": only in the floor's tree");
  if (k.Flow.size() != f.Flow.size())
    d.push_back("flow file: " + std::to_string(k.Flow.size()) + " lines (koppel), " +
                std::to_string(f.Flow.size()) + " (floor)");
  for (size_t i = 0; i < k.Flow.size() && i < f.Flow.size(); ++i)
    if (k.Flow[i] != f.Flow[i])
      d.push_back("flow file, line " + std::to_string(i + 1) + ": " + k.Flow[i] + " (koppel), " + f.Flow[i] +
                  " (floor)");
  return d;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Quote(const fs::path& p) { return kt::ShellQuote(p.string()); }

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// koppel in the tree's XP directory, standard output a pipe (to /dev/null)
// or a pseudo-terminal (script), standard input at its end; wrap goes in
// front of the binary (a tracer).
std::string KoppelCommand(const std::string& binary, const fs::path& root, bool tty,
                          const std::string& wrap = "") {
  std::string cd = "cd " + Quote(root / "XP") + " && ";
  std::string run = wrap + Quote(binary) + " FIDO.CFG";
  // A terminal that is drawn on, whatever the bench was started with.
  return tty ? cd + "TERM=xterm LC_ALL=C.UTF-8 script -qec " + Quote(run) + " /dev/null </dev/null >/dev/null 2>&1"
             : cd + run + " </dev/null >/dev/null 2>&1";
}

// syncAfter: the run's file system synced once at its end, within the time.
double RunKoppel(const std::string& binary, const fs::path& root, bool tty, bool syncAfter = false) {
  std::string cmd = KoppelCommand(binary, root, tty);
  auto start = std::chrono::steady_clock::now();
  int rc = Shell(cmd);
  if (syncAfter) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
  }
  double s = Seconds(start);
  if (rc != 0) std::fprintf(stderr, "koppel ended with status %d\n", rc);
  return s;
}

// The floor on its work list; it draws nothing, so its standard output is
// /dev/null under a pseudo-terminal as well.
std::string FloorCommand(const fs::path& root, const fs::path& list, const std::string& wrap = "") {
  return "cd " + Quote(root / "XP") + " && " + wrap + Quote(FLOOR_BINARY) + " " + Quote(list) +
         " </dev/null >/dev/null 2>&1";
}

double RunFloor(const fs::path& root, const fs::path& list) {
  std::string cmd = FloorCommand(root, list);
  auto start = std::chrono::steady_clock::now();
  int rc = Shell(cmd);
  double s = Seconds(start);
  if (rc != 0) std::fprintf(stderr, "*** the floor ended with status %d\n", rc);
  return s;
}

// The same work by the shell's tools: cp -p for the sends; for each move
// either cp -p and then rm of the sources, or mv.
double RunTools(const fs::path& root, const Plan& plan, bool useMv) {
  auto start = std::chrono::steady_clock::now();
  std::string cp = "cp -p";
  for (const auto& p : plan.Sends) cp += " " + Quote(p);
  Shell(cp + " " + Quote(root / "MCM/OUT"));
  for (const auto* stage : {&plan.Stage1, &plan.Stage2})
    for (const auto& [list, dir] : *stage) {
      if (list.empty()) continue;
      fs::create_directories(dir);
      std::string files;
      for (const auto& p : list) files += " " + Quote(p);
      if (useMv) {
        Shell("mv" + files + " " + Quote(dir));
      } else {
        Shell("cp -p" + files + " " + Quote(dir));
        Shell("rm" + files);
      }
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

// The value below which a share q of v lies (nearest rank).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// The copies a netcall makes and their 2 KB blocks: every send, every
// inbound file, and the called box's spooled mail once more to MailPath.
struct Work {
  long Copies = 0;
  long Blocks = 0;
};
Work WorkOf(const Counts& n) {
  const long sendBlocks = static_cast<long>((n.SendBytes + 2047) / 2048);
  const long inBlocks = static_cast<long>((n.InboundBytes + 2047) / 2048);
  long mine = 0;
  for (int i = 0; i < n.Inbound; ++i) mine += i % 20 < 9 ? 1 : 0;
  Work w;
  w.Copies = n.Send + n.Inbound + mine;
  w.Blocks = n.Send * sendBlocks + (n.Inbound + mine) * inBlocks;
  return w;
}

bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0; }

// The system calls of one netcall on a pipe, counted by strace -f -c, and
// its syncfs calls with the time from their start to their end (-w).
struct Syscalls {
  long Total = -1;
  long Syncfs = 0;
  double SyncfsSeconds = 0;
};
// command: the run's command with the tracer put in front of its binary.
template <typename Command>
Syscalls CountSyscalls(const Command& command, const fs::path& root, const Counts& n) {
  LayOut(root, n);
  fs::path out = root.string() + ".strace";
  Shell(command("strace -f -c -w -o " + Quote(out) + " "));
  std::istringstream in(ReadAll(out));
  fs::remove(out);
  std::string line;
  Syscalls c;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<std::string> f;
    for (std::string x; w >> x;) f.push_back(x);
    if (f.size() < 5) continue;
    if (f.back() == "total") c.Total = std::atol(f[3].c_str());
    if (f.back() == "syncfs") {
      c.Syncfs = std::atol(f[3].c_str());
      c.SyncfsSeconds = std::atof(f[1].c_str());
    }
  }
  return c;
}

// What reaches the terminal in one netcall under a pseudo-terminal: the
// bytes and the write calls on standard output.
struct TermOutput {
  long Bytes = -1;
  long Writes = -1;
};
TermOutput CountTerminal(const std::string& binary, const fs::path& root, const Counts& n) {
  LayOut(root, n);
  fs::path out = root.string() + ".writes";
  Shell(KoppelCommand(binary, root, true,
                      "strace -e trace=write,writev -e signal=none -o " + Quote(out) + " "));
  std::istringstream in(ReadAll(out));
  fs::remove(out);
  TermOutput t{0, 0};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("write(1,", 0) != 0 && line.rfind("writev(1,", 0) != 0) continue;
    size_t eq = line.rfind("= ");
    if (eq == std::string::npos) continue;
    long v = std::atol(line.c_str() + eq + 2);
    if (v < 0) continue;
    ++t.Writes;
    t.Bytes += v;
  }
  return t;
}

// The processor time of koppel's pause after a fatal error (KOPPEL.INI
// missing: error 92): standard input a pipe that stays open and silent,
// standard output a pipe, so that the pause lasts its full 30 seconds.
double PauseCpu(const std::string& binary, const fs::path& root, const Counts& n, double& wall) {
  Counts small = n;
  small.Send = 1;
  small.Inbound = 1;
  LayOut(root, small);
  fs::remove(root / "XP/KOPPEL.INI");
  int in[2];
  if (pipe(in) != 0) return -1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(in[0]);
    close(in[1]);
    if (chdir((root / "XP").c_str()) != 0) _exit(127);
    execl(binary.c_str(), binary.c_str(), "FIDO.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  close(in[1]);
  wall = Seconds(start);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  Counts n;
  int runs = 5;
  bool large = true, pause = true, noBarrier = false;
  std::string baseline, layoutOnly, under = "/tmp";
  std::vector<std::string> numbers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--baseline" && i + 1 < argc) baseline = argv[++i];
    else if (a == "--layout" && i + 1 < argc) layoutOnly = argv[++i];
    else if (a == "--in" && i + 1 < argc) under = argv[++i];
    else if (a == "--no-large") large = false;
    else if (a == "--no-barrier") noBarrier = true;
    else if (a == "--help") {
      std::printf("usage: netcall_bench [packets-to-send [inbound-files [kb]]] [--runs N]\n"
                  "                     [--baseline KOPPEL] [--no-barrier] [--layout DIR]\n"
                  "                     [--no-pause] [--no-large] [--in DIR]\n");
      return 0;
    }
    else if (a == "--no-pause") pause = false;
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
    const fs::path dir = fs::absolute(layoutOnly);
    WriteFloorList(dir.string() + ".floor", dir, LayOut(dir, n));
    return 0;
  }
  // Eight characters, so that the DOS form of the path names it exactly
  // (the folder given with --in must have short names too).
  std::string tmpl = under + "/KPXXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror(tmpl.c_str());
    return 1;
  }
  fs::path root = tmpl;
  // Written once, before the rounds' layouts: each syncs it.
  const fs::path floorList = root.string() + ".floor";
  WriteFloorList(floorList, root, LayOut(root, n));
  int floorRounds = 0, floorDiffering = 0;
  std::vector<std::pair<const char*, std::string>> koppels = {{"now", KOPPEL_BINARY}};
  if (!baseline.empty()) koppels.push_back({"before", baseline});
  if (noBarrier) koppels.push_back({"no sync", KOPPEL_NO_BARRIER_BINARY});

  const Work work = WorkOf(n);
  std::printf("netcall: %d packets of %zu KB to send, %d inbound files of %zu KB: %ld copies "
              "in %ld blocks of 2 KB; medians of %d runs\n",
              n.Send, n.SendBytes / 1024, n.Inbound, n.InboundBytes / 1024, work.Copies,
              work.Blocks, runs);
  auto header = [&](const char* title, bool withFloor = false) {
    std::printf("  %-34s", title);
    for (const auto& k : koppels) std::printf(" %9s", k.first);
    if (withFloor) std::printf(" %9s", "floor");
    std::printf("\n");
  };
  for (bool tty : {false, true}) {
    std::vector<std::vector<double>> times(koppels.size());
    std::vector<double> cprm, cpmv, oneSync, floorTimes;
    for (int r = 0; r < runs; ++r) {
      // In turn, so that a slow moment of the machine meets every command.
      Outcome koppelOutcome;
      for (size_t k = 0; k < koppels.size(); ++k) {
        Plan plan = LayOut(root, n);
        const auto stamps = k == 0 ? SourceStamps(plan) : std::map<std::string, long long>();
        times[k].push_back(RunKoppel(koppels[k].second, root, tty));
        if (r == 0 && k == 0 && !tty) Report(root);
        if (k == 0) koppelOutcome = Snapshot(root, stamps);
      }
      {
        Plan plan = LayOut(root, n);
        const auto stamps = SourceStamps(plan);
        floorTimes.push_back(RunFloor(root, floorList));
        const auto diff = Differences(koppelOutcome, Snapshot(root, stamps));
        ++floorRounds;
        if (!diff.empty()) {
          ++floorDiffering;
          std::fprintf(stderr, "\n*** THE FLOOR'S TREE DIFFERS FROM KOPPEL'S (%s, round %d): %zu differences\n",
                       tty ? "pty" : "pipe", r + 1, diff.size());
          for (size_t i = 0; i < diff.size() && i < 20; ++i) std::fprintf(stderr, "***   %s\n", diff[i].c_str());
          if (diff.size() > 20) std::fprintf(stderr, "***   ...\n");
        }
      }
      // What putting the work on the disk costs at the least: the build
      // without barriers, then one syncfs.
      if (noBarrier) {
        LayOut(root, n);
        oneSync.push_back(RunKoppel(KOPPEL_NO_BARRIER_BINARY, root, tty, true));
      }
      Plan plan = LayOut(root, n);
      cprm.push_back(RunTools(root, plan, false));
      plan = LayOut(root, n);
      cpmv.push_back(RunTools(root, plan, true));
    }
    header(tty ? "standard output a pty" : "standard output a pipe");
    std::printf("    %-32s", "koppel, s");
    for (auto& t : times) std::printf(" %9.3f", Median(t));
    for (auto [name, q] : {std::pair{"  fastest", 0.0}, {"  first quartile", 0.25},
                           {"  third quartile", 0.75}, {"  slowest", 1.0}}) {
      std::printf("\n    %-32s", name);
      for (auto& t : times) std::printf(" %9.3f", Quantile(t, q));
    }
    if (koppels.size() > 1) {
      // Each run's time over the first koppel's in the same round: the
      // machine's slow moments mostly meet both.
      std::vector<std::vector<double>> ratios(koppels.size());
      for (size_t k = 1; k < koppels.size(); ++k)
        for (int r = 0; r < runs; ++r) ratios[k].push_back(times[k][r] / times[0][r]);
      for (auto [name, q] : {std::pair{"  / now in its round, median", 0.5}, {"    fastest", 0.0},
                             {"    slowest", 1.0}}) {
        std::printf("\n    %-32s %9s", name, "");
        for (size_t k = 1; k < koppels.size(); ++k) std::printf(" %9.3f", Quantile(ratios[k], q));
      }
      // The other way round, what now costs over each other, round by round.
      for (size_t k = 1; k < koppels.size(); ++k) {
        std::printf("\n    now / %s, each round:", koppels[k].first);
        for (double x : ratios[k]) std::printf(" %.3f", 1 / x);
      }
    }
    if (noBarrier) {
      std::printf("\n    %-32s %9.3f", "no sync, then one syncfs, s", Median(oneSync));
      std::printf("\n    now / that, each round:");
      for (int r = 0; r < runs; ++r) std::printf(" %.3f", times[0][r] / oneSync[r]);
      std::printf("\n    that / no sync, each round:");
      for (int r = 0; r < runs; ++r) std::printf(" %.3f", oneSync[r] / times.back()[r]);
    }
    std::printf("\n    %-32s %9.3f\n", "floor, s", Median(floorTimes));
    std::printf("    now / floor, each round:");
    for (int r = 0; r < runs; ++r) std::printf(" %.3f", times[0][r] / floorTimes[r]);
    std::printf("\n    %-32s %9.3f\n", "cp, cp + rm, s", Median(cprm));
    std::printf("    %-32s %9.3f\n", "cp, mv, s", Median(cpmv));
    std::printf("    %-32s", "koppel / floor");
    for (auto& t : times) std::printf(" %9.2f", Median(t) / Median(floorTimes));
    std::printf("\n    %-32s", "koppel / (cp + rm)");
    for (auto& t : times) std::printf(" %9.2f", Median(t) / Median(cprm));
    std::printf("\n    %-32s", "koppel / (cp + mv)");
    for (auto& t : times) std::printf(" %9.2f", Median(t) / Median(cpmv));
    std::printf("\n");
  }
  if (floorDiffering == 0)
    std::printf("  the floor's trees: as koppel's in all %d rounds\n", floorRounds);
  else
    std::printf("  *** THE FLOOR'S TREES DIFFER FROM KOPPEL'S in %d of %d rounds (above, on standard error)\n",
                floorDiffering, floorRounds);

  const double perCopyBlocks = static_cast<double>(work.Blocks) / static_cast<double>(work.Copies);
  if (HaveTool("strace")) {
    char title[96];
    std::snprintf(title, sizeof title, "system calls (budget 2n+10 = %.1f)", 2 * perCopyBlocks + 10);
    header(title, true);
    std::vector<Syscalls> counts;
    for (const auto& k : koppels)
      counts.push_back(CountSyscalls(
          [&](const std::string& wrap) { return KoppelCommand(k.second, root, false, wrap); }, root, n));
    // The floor's in the last column.
    counts.push_back(
        CountSyscalls([&](const std::string& wrap) { return FloorCommand(root, floorList, wrap); }, root, n));
    std::printf("    %-32s", "per netcall");
    for (const auto& c : counts) std::printf(" %9ld", c.Total);
    std::printf("\n    %-32s", "per copied file");
    for (const auto& c : counts)
      std::printf(" %9.1f", static_cast<double>(c.Total) / static_cast<double>(work.Copies));
    std::printf("\n    %-32s", "syncfs per netcall");
    for (const auto& c : counts) std::printf(" %9ld", c.Syncfs);
    std::printf("\n    %-32s", "  in them, s (under strace)");
    for (const auto& c : counts) std::printf(" %9.3f", c.SyncfsSeconds);
    std::printf("\n");

    header("terminal output per netcall (pty)");
    std::vector<TermOutput> outs;
    for (const auto& k : koppels) outs.push_back(CountTerminal(k.second, root, n));
    std::printf("    %-32s", "bytes");
    for (const auto& o : outs) std::printf(" %9ld", o.Bytes);
    std::printf("\n    %-32s", "writes");
    for (const auto& o : outs) std::printf(" %9ld", o.Writes);
    std::printf("\n");
  } else {
    std::printf("  (no strace: system calls and terminal writes not counted)\n");
  }

  if (pause) {
    header("fatal-error pause (error 92)");
    std::vector<double> cpu, wall(koppels.size());
    for (size_t k = 0; k < koppels.size(); ++k) cpu.push_back(PauseCpu(koppels[k].second, root, n, wall[k]));
    std::printf("    %-32s", "wall time, s");
    for (double w : wall) std::printf(" %9.1f", w);
    std::printf("\n    %-32s", "processor time, s");
    for (double c : cpu) std::printf(" %9.2f", c);
    std::printf("\n");
  }

  if (large) {
    // Both sizes in turn, three times, so that both meet the same moments
    // of the machine.
    Counts big = n;
    big.Inbound = n.Inbound * 10;
    const int bigRuns = runs < 3 ? runs : 3;
    header("time per file (pipe, 10x inbound)");
    std::vector<std::vector<double>> smallTimes(koppels.size()), bigTimes(koppels.size());
    for (int r = 0; r < bigRuns; ++r)
      for (size_t k = 0; k < koppels.size(); ++k) {
        LayOut(root, n);
        smallTimes[k].push_back(RunKoppel(koppels[k].second, root, false));
        LayOut(root, big);
        bigTimes[k].push_back(RunKoppel(koppels[k].second, root, false));
      }
    const double files = n.Send + n.Inbound, bigFiles = big.Send + big.Inbound;
    std::printf("    %-32s", (std::to_string(n.Inbound) + " inbound, ms").c_str());
    for (auto& t : smallTimes) std::printf(" %9.3f", Median(t) / files * 1e3);
    std::printf("\n    %-32s", (std::to_string(big.Inbound) + " inbound, ms").c_str());
    for (auto& t : bigTimes) std::printf(" %9.3f", Median(t) / bigFiles * 1e3);
    std::printf("\n    %-32s", "ratio");
    for (size_t k = 0; k < koppels.size(); ++k)
      std::printf(" %9.2f", Median(bigTimes[k]) / bigFiles / (Median(smallTimes[k]) / files));
    std::printf("\n");
  }
  fs::remove_all(root);
  fs::remove(floorList);
  return floorDiffering == 0 ? 0 : 1;
}
