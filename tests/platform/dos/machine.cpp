#include "machine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/posix/cp437.h"
#include "support/shell.h"

extern char** environ;

namespace fs = std::filesystem;

namespace dt {

namespace {

constexpr int ScreenRowCount = 25, ScreenColumnCount = 80;

}  // namespace

std::vector<std::string> ScreenRows(const std::string& cells) {
  std::vector<std::string> rows;
  for (int row = 0; row < ScreenRowCount; ++row) {
    auto at = [&](int column) -> uint8_t {
      size_t k = static_cast<size_t>((row * ScreenColumnCount + column) * 2);
      return k < cells.size() ? static_cast<uint8_t>(cells[k]) : ' ';
    };
    int end = ScreenColumnCount;
    while (end > 0 && (at(end - 1) == ' ' || at(end - 1) == 0 || at(end - 1) == 0xFF)) --end;
    std::string text;
    for (int c = 0; c < end; ++c) Cp437::AppendUtf8(text, at(c) == 0xFF ? U' ' : Cp437::Glyph(at(c)));
    rows.push_back(text);
  }
  return rows;
}

fs::path KoppelExe() { return KOPPEL_EXE; }
fs::path DosTool() { return fs::path(DOSTOOL_DIR) / "DOSTOOL.COM"; }
fs::path BreakProbe() { return fs::path(BRKPROBE_DIR) / "BRKPROBE.EXE"; }

std::vector<std::string> ErrorlevelTo(const std::string& file) {
  // "if errorlevel n" holds for n and above: the last one set is the code.
  std::vector<std::string> lines = {"set RC=0"};
  for (int n = 1; n <= 255; ++n) lines.push_back("if errorlevel " + std::to_string(n) + " set RC=" + std::to_string(n));
  lines.push_back("echo %RC%> " + file);
  lines.push_back("set RC=");
  return lines;
}

namespace {

// DOSBox leaves the refusal of a read-only file to the host; run as root
// it would open one for writing. An unprivileged user sees DOS's answer.
// Only DOSBox runs as that user: the script lies in the checkout, which
// may be closed to it.
bool AsNobody() {
  static const bool as = geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0;
  return as;
}
constexpr const char* Nobody = "DOSBOX_RUN_AS=65534:65534";

}  // namespace

int RunDosBox(const fs::path& dir, const std::string& batch, int seconds, const std::string& killOn) {
  std::string cmd;
  if (!killOn.empty()) cmd = "DOSBOX_RUN_KILL_ON=" + kt::ShellQuote(killOn) + " ";
  if (AsNobody()) cmd += std::string(Nobody) + " ";
  cmd += kt::ShellQuote(DOSBOX_RUN) + " " + kt::ShellQuote(dir.string()) + " " + kt::ShellQuote(batch) + " " +
         std::to_string(seconds);
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Required() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

namespace {

std::vector<std::string> ScriptEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DOSBOX_RUN_AS=", 0) != 0) env.emplace_back(*e);
  if (AsNobody()) env.emplace_back(Nobody);
  return env;
}

// A process's parent and name from /proc; false when it is gone.
bool ParentAndName(pid_t pid, pid_t& parent, std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) return false;
  name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  rest >> state >> parent;
  return static_cast<bool>(rest);
}

}  // namespace

DosBoxRun::DosBoxRun(const fs::path& dir, const std::string& batch, int seconds)
    : script_({DOSBOX_RUN, dir.string(), batch, std::to_string(seconds)}, ScriptEnvironment(),
              dir.string()),
      seconds_(seconds) {}

bool DosBoxRun::Kill() {
  if (script_.Ended()) return false;
  std::map<pid_t, std::pair<pid_t, std::string>> all;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t parent = 0;
    std::string name;
    if (ParentAndName(std::stoi(n), parent, name)) all[std::stoi(n)] = {parent, name};
  }
  // DOSBox is the script's descendant: the script, its subshell, timeout,
  // then DOSBox (setpriv has become it).
  for (const auto& [pid, entry] : all) {
    if (entry.second != "dosbox") continue;
    pid_t up = entry.first;
    for (int depth = 0; depth < 8 && up > 1 && up != script_.Pid(); ++depth)
      up = all.count(up) ? all[up].first : 0;
    if (up == script_.Pid()) return kill(pid, SIGKILL) == 0;
  }
  return false;
}

int DosBoxRun::Wait() {
  kt::RunResult r = script_.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(seconds_ + 15));
  return r.ExitCode;
}

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

Machine::Machine() {
  char tmpl[] = "/tmp/kptXXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make the DOS machine's folder");
  root_ = tmpl;
  fs::create_directory(root_ / "BIN");
  fs::create_directory(root_ / "OUT");
}

Machine::~Machine() {
  std::error_code ec;
  fs::remove_all(root_, ec);
  fs::remove(root_.string() + ".log", ec);
}

void Machine::Install(const fs::path& program) {
  fs::copy_file(program, root_ / "BIN" / program.filename());
}

int Machine::Run(const std::vector<std::string>& lines) {
  std::ofstream bat(root_ / "RUN.BAT", std::ios::binary);
  bat << "@echo off\r\n";
  for (const auto& l : lines) bat << l << "\r\n";
  bat << "echo END> C:\\OUT\\DONE.TXT\r\n";
  bat.close();
  int rc = RunDosBox(root_, "RUN.BAT", 60);
  if (rc == 0 && !fs::exists(root_ / "OUT" / "DONE.TXT")) return -1;
  return rc;
}

int Machine::RunUntilKilled(const std::vector<std::string>& lines, const std::string& mark) {
  std::ofstream bat(root_ / "RUN.BAT", std::ios::binary);
  bat << "@echo off\r\n";
  for (const auto& l : lines) bat << l << "\r\n";
  bat.close();
  return RunDosBox(root_, "RUN.BAT", 60, mark);
}

std::string Machine::Read(const std::string& name) const { return ReadAll(root_ / "OUT" / name); }

std::string Machine::Log() const { return ReadAll(root_.string() + ".log"); }

}  // namespace dt
