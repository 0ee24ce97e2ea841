#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace dt {

namespace {

constexpr size_t ScreenRowCount = 25;
constexpr int NativeTimeoutSeconds = 90;
// Safety nets for a DOSBox start: a scenario takes well under a second.
constexpr int SessionSeconds = 20, ScenarioSeconds = 5;

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string Stem(size_t i) { return "S" + std::to_string(i + 1); }

std::string HexByte(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
  return buf;
}

// Where two byte strings part, for a readable report.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  std::ostringstream s;
  s << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << n;
  auto around = [&](const std::string& x) {
    size_t from = n > 20 ? n - 20 : 0;
    return kt::Utf8(x.substr(from, 60));
  };
  s << "\n  native: \"" << around(a) << "\"\n  DOS:    \"" << around(b) << "\"";
  return s.str();
}

std::vector<std::string> MaskedRows(const std::vector<std::string>& rows, bool maskAddress) {
  static const std::regex address("<[0-9A-F]{4}:[0-9A-F]{4}>");
  std::vector<std::string> out = rows;
  if (maskAddress)
    for (auto& r : out) r = std::regex_replace(r, address, "<SSSS:OOOO>");
  return out;
}

}  // namespace

// --- Helpers ---------------------------------------------------------------

std::map<std::string, Entry> ReadTree(const fs::path& root) {
  std::map<std::string, Entry> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    Entry e;
    e.Name = fs::relative(it->path(), root).generic_string();
    fs::file_status st = it->symlink_status(ec);
    e.Directory = fs::is_directory(st);
    if (fs::is_symlink(st)) {
      e.Bytes = "<link to " + fs::read_symlink(it->path(), ec).string() + ">";
    } else if (fs::is_regular_file(st)) {
      uintmax_t size = it->file_size(ec);
      e.Bytes = size >= (1ull << 31) ? "<" + std::to_string(size) + " bytes>" : ReadAll(it->path());
    } else if (!e.Directory) {
      e.Bytes = "<neither file nor directory>";
    }
    tree[Upper(e.Name)] = e;
  }
  return tree;
}

std::string MaskLogLine(const std::string& line) {
  static const std::regex transfer(R"(; (-?\d+)b, \d+s, \d+cps$)");
  std::string s = kt::MaskTime(line, 2);
  if (s.rfind("---------- ", 0) == 0 && s.size() >= 21 && kt::IsDateText(s.substr(11, 10)))
    s.replace(11, 10, "DD.MM.YYYY");
  return std::regex_replace(s, transfer, "; $1b, Ss, Rcps");
}

// --- Differential ----------------------------------------------------------

Differential::Differential(std::vector<Scenario> scenarios) : scenarios_(std::move(scenarios)) {
  char tmpl[] = "/tmp/kpdXXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make the DOS machine's folder");
  machine_ = tmpl;
  for (const char* d : {"BIN", "OUT", "TMP", "HOST"}) fs::create_directory(machine_ / d);
  if (!KoppelExe().empty() && fs::exists(KoppelExe()))
    fs::copy_file(KoppelExe(), machine_ / "BIN" / "KOPPEL.EXE");
  fs::copy_file(DosTool(), machine_ / "BIN" / "DOSTOOL.COM");
  // The native program under the DOS program's name, which the syntax
  // line shows.
  fs::create_symlink(KOPPEL_BINARY, machine_ / "HOST" / "KOPPEL.EXE");

  for (const Scenario& s : scenarios_) {
    auto tree = std::make_unique<kt::Tree>(s.Below);
    kt::Setup setup(*tree);
    if (s.Prepare) s.Prepare(*tree, setup);
    tree->LayOut(setup);
    if (s.After) s.After(*tree);
    // The copy is taken before either program runs.
    const fs::path copy = machine_ / "TMP" / tree->Top().filename();
    fs::copy(tree->Top(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    if (s.OnBoth) {
      s.OnBoth(tree->Root());
      s.OnBoth(copy / fs::relative(tree->Root(), tree->Top()));
    }
    trees_.push_back(std::move(tree));
  }
  native_.resize(scenarios_.size());
  hung_.resize(scenarios_.size());
  dos_.resize(scenarios_.size());
  state_.resize(scenarios_.size());
}

Differential::~Differential() {
  // For a look at a failing run: its machine stays with the variable set.
  if (std::getenv("KOPPEL_KEEP_DOS")) {
    std::printf("DOS machine kept in %s\n", machine_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(machine_, ec);
  fs::remove(machine_.string() + ".log", ec);
}

void Differential::RunNative(size_t i) {
  const Scenario& s = scenarios_[i];
  const kt::Tree& tree = *trees_[i];
  fs::path host = machine_ / "HOST";
  fs::path keys = host / (Stem(i) + ".KEY"), screen = host / (Stem(i) + ".SCR");
  fs::path err = host / (Stem(i) + ".ERR");
  WriteAll(keys, std::string(static_cast<size_t>(s.Keys), '\r'));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("KOPPELTEST=", 0) == 0 || v.rfind("NORDIK=", 0) == 0) continue;
    // Its final screen is compared in UTF-8.
    if (kt::IsLocaleVariable(v)) continue;
    env.emplace_back(v);
  }
  env.push_back("LC_ALL=C.UTF-8");
  if (s.KoppelTest) env.push_back("KOPPELTEST=" + *s.KoppelTest);
  if (s.Nordik) env.push_back("NORDIK=" + *s.Nordik);
  std::vector<std::string> args = {(host / "KOPPEL.EXE").string()};
  args.insert(args.end(), s.Args.begin(), s.Args.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Standard input is a file: its offset afterwards tells how many keys
  // the program took.
  int in = open(keys.c_str(), O_RDONLY);
  int out = open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int er = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || er < 0) throw std::runtime_error("cannot open the native run's files");
  std::string cwd = tree.Host("XP").string();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(er, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(er);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(NativeTimeoutSeconds);
  bool timedOut = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Result& r = native_[i];
  r.KeysRead = static_cast<int>(lseek(in, 0, SEEK_CUR));
  close(in);
  r.Ran = !timedOut && WIFEXITED(status);
  if (r.Ran) r.ExitCode = WEXITSTATUS(status);
  // The final screen alone: KOPPEL.EXE has no summary to compare with.
  kt::RunResult run;
  run.Screen = ReadAll(screen);
  kt::SplitOffSummary(run);
  const std::string& text = run.Screen;
  std::string row;
  for (char c : text) {
    if (c == '\n') {
      r.Screen.push_back(row);
      row.clear();
    } else {
      row += c;
    }
  }
  if (!row.empty()) r.Screen.push_back(row);
  while (r.Screen.size() < ScreenRowCount) r.Screen.emplace_back();
  r.Tree = ReadTree(tree.Top());
}

std::string Differential::Batch(size_t first) const {
  std::string b = "@echo off\r\n";
  auto line = [&](const std::string& l) { b += l + "\r\n"; };
  for (size_t i = first; i < scenarios_.size(); ++i) {
    if (!hung_[i].empty()) continue;
    const Scenario& s = scenarios_[i];
    const std::string out = "C:\\OUT\\" + Stem(i);
    line("rem " + s.Name);
    line("cd \\");
    // A clear screen, as the native program starts with, then what the
    // scenario types and the cursor shape it starts from.
    line("cls");
    line("C:\\BIN\\DOSTOOL SHAPE " + HexByte(s.ShapeBefore[0]) + " " + HexByte(s.ShapeBefore[1]));
    const std::string keys = s.DosKeys.empty() ? std::to_string(s.Keys) + "*1C0D" : s.DosKeys;
    line("C:\\BIN\\DOSTOOL KEYS " + keys + " > " + out + ".KEY");
    line("C:\\BIN\\DOSTOOL VECS > " + out + ".VB");
    line("cd " + trees_[i]->Dos("XP").substr(2));
    if (s.KoppelTest) line("set KOPPELTEST=" + *s.KoppelTest);
    if (s.Nordik) line("set NORDIK=" + *s.Nordik);
    std::string run = "C:\\BIN\\KOPPEL.EXE";
    for (const auto& a : s.Args) run += " " + a;
    line(run);
    // "if errorlevel n" holds for n and above: the last one set is the code.
    line("set RC=0");
    for (int n = 1; n <= 255; ++n) line("if errorlevel " + std::to_string(n) + " set RC=" + std::to_string(n));
    line("C:\\BIN\\DOSTOOL DUMP " + out);
    line("C:\\BIN\\DOSTOOL VECS > " + out + ".VA");
    line("echo %RC%> " + out + ".RC");
    line("set RC=");
    if (s.KoppelTest) line("set KOPPELTEST=");
    if (s.Nordik) line("set NORDIK=");
  }
  line("cd \\");
  return b;
}

void Differential::ReadDos(size_t i) {
  const fs::path out = machine_ / "OUT";
  Result& r = dos_[i];
  DosState& st = state_[i];
  r.Tree = ReadTree(machine_ / "TMP" / trees_[i]->Top().filename());
  std::string rc = ReadAll(out / (Stem(i) + ".RC"));
  if (rc.empty() || !std::isdigit(static_cast<unsigned char>(rc[0]))) return;
  r.Ran = true;
  r.ExitCode = std::stoi(rc);
  st.Cells = ReadAll(out / (Stem(i) + ".SCR"));
  r.Screen = ScreenRows(st.Cells);
  std::istringstream sta(ReadAll(out / (Stem(i) + ".STA")));
  std::string word;
  while (sta >> word) {
    if (word == "SHAPE") {
      std::string a, b;
      sta >> a >> b;
      st.Shape[0] = std::stoi(a, nullptr, 16);
      st.Shape[1] = std::stoi(b, nullptr, 16);
    } else if (word == "CURSOR") {
      sta >> st.CursorColumn >> st.CursorRow;
    } else if (word == "KEYS") {
      sta >> st.KeysLeft;
    }
  }
  st.KeysStored = ReadAll(out / (Stem(i) + ".KEY"));
  while (!st.KeysStored.empty() && (st.KeysStored.back() == '\n' || st.KeysStored.back() == '\r'))
    st.KeysStored.pop_back();
  if (st.KeysLeft >= 0) r.KeysRead = scenarios_[i].Keys - st.KeysLeft;
  st.VectorsBefore = ReadAll(out / (Stem(i) + ".VB"));
  st.VectorsAfter = ReadAll(out / (Stem(i) + ".VA"));
}

Differential::Outcome Differential::Run() {
  if (KoppelExe().empty() || !fs::exists(KoppelExe())) {
    why_ = "KOPPEL.EXE is not built here: the differential tests are skipped";
    if (!Required()) return NotHere;
    ADD_FAILURE() << "KOPPEL.EXE is not built, and under CI the DOS tests must run";
    return Failed;
  }
  for (size_t i = 0; i < scenarios_.size(); ++i) {
    RunNative(i);
    // In test mode a native run that took every key typed may have wanted
    // more (it reads Enter at the end of its input); under DOS it would
    // wait for ever.
    if (scenarios_[i].KoppelTest == "ON" && native_[i].KeysRead >= scenarios_[i].Keys)
      hung_[i] = "not run: the scenario types " + std::to_string(scenarios_[i].Keys) +
                 " keys and the native run took them all; type more";
  }
  // One DOSBox start for all scenarios. A scenario that does not finish
  // (a run waiting for a key nobody typed) is reported, and the rest run
  // in a new start.
  size_t first = 0;
  while (first < scenarios_.size()) {
    WriteAll(machine_ / "RUN.BAT", Batch(first));
    const int count = static_cast<int>(scenarios_.size() - first);
    auto start = std::chrono::steady_clock::now();
    int rc = RunDosBox(machine_, "RUN.BAT", SessionSeconds + ScenarioSeconds * count);
    dosSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc == 77) {
      why_ = "DOSBox is not installed: the differential tests are skipped";
      if (!Required()) return NotHere;
      ADD_FAILURE() << "DOSBox is not installed, and under CI the DOS tests must run";
      return Failed;
    }
    size_t next = first;
    for (; next < scenarios_.size(); ++next) {
      if (!hung_[next].empty()) continue;
      ReadDos(next);
      if (!dos_[next].Ran) break;
    }
    if (next == scenarios_.size()) break;
    hung_[next] = "DOSBox ended with status " + std::to_string(rc) +
                  " while this scenario ran (a run that waits for more keys than were typed?)\n" +
                  ReadAll(machine_.string() + ".log");
    first = next + 1;
  }
  return Ran;
}

void Differential::Compare(size_t i) const {
  const Scenario& s = scenarios_[i];
  SCOPED_TRACE("scenario " + s.Name);
  const Result& n = native_[i];
  const Result& d = dos_[i];
  const DosState& st = state_[i];
  ASSERT_TRUE(n.Ran) << "the native run did not end";
  ASSERT_TRUE(d.Ran) << "the DOS run did not finish: " << hung_[i] << "\nkeys typed " << s.Keys
                      << ", the native run took " << n.KeysRead;

  EXPECT_EQ(d.ExitCode, n.ExitCode) << "exit code (DOS, native)";
  size_t files = 0, rows = 0;
  for (const auto& [k, v] : d.Tree) files += v.Directory ? 0 : 1;
  for (const auto& r : d.Screen) rows += r.empty() ? 0 : 1;
  std::printf("  %-40s exit %3d, keys %d of %d, %zu files, %zu screen rows, shape %s %s, cursor %d,%d\n",
              s.Name.c_str(), d.ExitCode, d.KeysRead, s.Keys, files, rows,
              HexByte(st.Shape[0]).c_str(), HexByte(st.Shape[1]).c_str(), st.CursorColumn + 1,
              st.CursorRow + 1);

  auto ns = MaskedRows(n.Screen, s.MaskErrorAddress);
  auto ds = MaskedRows(d.Screen, s.MaskErrorAddress);
  for (size_t row = 0; row < ScreenRowCount; ++row)
    EXPECT_EQ(ds[row], ns[row]) << "screen row " << row + 1 << " (DOS, native)";

  EXPECT_EQ(st.KeysStored, "KEYS " + std::to_string(s.Keys) + " 0") << "keys put into the buffer";
  EXPECT_EQ(d.KeysRead, n.KeysRead) << "keys taken (DOS, native)";

  // The cursor-shape bytes: back as they were after a normal end and after
  // the syntax output; left hidden (37) after a fatal or run-time error.
  bool hidden = s.End == Ending::Fatal || s.End == Ending::RunTimeError;
  int want0 = hidden ? 0x25 : s.ShapeBefore[0], want1 = hidden ? 0x25 : s.ShapeBefore[1];
  EXPECT_EQ(HexByte(st.Shape[0]) + " " + HexByte(st.Shape[1]), HexByte(want0) + " " + HexByte(want1))
      << "cursor-shape bytes 0040:0060 and 0061 after the DOS run";

  EXPECT_NE(st.VectorsBefore.find("VECS 22 "), std::string::npos) << st.VectorsBefore;
  EXPECT_EQ(st.VectorsAfter, st.VectorsBefore) << "vectors 22h to 24h after the DOS run and before it";

  // The cursor, where DOS goes on writing: the top-left corner after a
  // normal end and after a fatal error, when no test-mode box followed.
  if ((s.End == Ending::Normal || s.End == Ending::Fatal) && s.KoppelTest != "ON") {
    EXPECT_EQ(std::to_string(st.CursorColumn) + "," + std::to_string(st.CursorRow), "0,0")
        << "BIOS cursor position of page 0 (column, row from 0) after the DOS run";
  }

  const kt::Tree& tree = *trees_[i];
  const std::string below = fs::relative(tree.Root(), tree.Top()).generic_string();
  const std::string log = tree.LogName().empty()
                              ? ""
                              : Upper((below == "." ? "" : below + "/") + "XP/" + tree.LogName());
  std::set<std::string> names;
  for (const auto& [k, v] : n.Tree) names.insert(k);
  for (const auto& [k, v] : d.Tree) names.insert(k);
  for (const auto& k : names) {
    auto a = n.Tree.find(k), b = d.Tree.find(k);
    if (a == n.Tree.end()) {
      ADD_FAILURE() << "only the DOS run left " << b->second.Name;
      continue;
    }
    if (b == d.Tree.end()) {
      ADD_FAILURE() << "only the native run left " << a->second.Name;
      continue;
    }
    const Entry& x = a->second;
    const Entry& y = b->second;
    if (x.Directory != y.Directory) {
      ADD_FAILURE() << x.Name << " is a " << (x.Directory ? "directory" : "file") << " natively and a "
                    << (y.Directory ? "directory" : "file") << " under DOS";
      continue;
    }
    if (x.Directory) continue;
    if (k == log) {
      std::vector<std::string> xl, yl;
      for (const auto& l : kt::SplitLines(x.Bytes)) xl.push_back(kt::Utf8(MaskLogLine(l)));
      for (const auto& l : kt::SplitLines(y.Bytes)) yl.push_back(kt::Utf8(MaskLogLine(l)));
      size_t at = 0;
      while (at < xl.size() && at < yl.size() && xl[at] == yl[at]) ++at;
      if (at < xl.size() || at < yl.size())
        ADD_FAILURE() << "netcall log " << x.Name << ": " << xl.size() << " lines natively, "
                      << yl.size() << " under DOS; line " << at + 1 << " differs:\n  native: "
                      << (at < xl.size() ? xl[at] : "(none)")
                      << "\n  DOS:    " << (at < yl.size() ? yl[at] : "(none)");
      // The line ends and end-of-file marks in their order.
      auto ends = [](const std::string& b) {
        std::string e;
        for (char c : b)
          if (c == '\r' || c == '\n' || c == '\x1A') e += c;
        return e + (b.empty() || b.back() == '\n' ? "" : "+");
      };
      EXPECT_TRUE(ends(x.Bytes) == ends(y.Bytes)) << "line ends of " << x.Name << " differ";
      continue;
    }
    EXPECT_TRUE(x.Bytes == y.Bytes) << x.Name << " differs: " << FirstDifference(x.Bytes, y.Bytes);
  }
}

void Differential::CompareAll() const {
  for (size_t i = 0; i < scenarios_.size(); ++i) Compare(i);
}

}  // namespace dt
