#include "machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/posix/cp437.h"
#include "support/shell.h"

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

int RunDosBox(const fs::path& dir, const std::string& batch, int seconds, const std::string& killOn) {
  std::string cmd;
  if (!killOn.empty()) cmd = "DOSBOX_RUN_KILL_ON=" + kt::ShellQuote(killOn) + " ";
  // DOSBox leaves the refusal of a read-only file to the host; run as root
  // it would open one for writing. An unprivileged user sees DOS's answer.
  // Only DOSBox runs as that user: the script lies in the checkout, which
  // may be closed to it.
  if (geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0)
    cmd += "DOSBOX_RUN_AS=65534:65534 ";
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
