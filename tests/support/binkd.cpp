#include "support/binkd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kt {

namespace {

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A port of 127.0.0.1 that nothing listened on a moment ago.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Waits for pid, at most safetySeconds; killed with SIGKILL after that.
// Its exit code, -1 when it did not exit by itself.
int WaitFor(pid_t pid, int safetySeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(safetySeconds);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The tests' own: its log and pid file in its folder, nothing on the
// console, only 127.0.0.1.
std::string Generated(const Binkd::Config& config) {
  std::ostringstream c;
  c << "domain fidonet " << config.Outbound << " " << config.DefaultZone << "\n";
  c << "address";
  for (const auto& a : config.Addresses) c << " " << a << "@fidonet";
  c << "\n";
  c << "sysname \"koppel test\"\nsysop \"test\"\nlocation \"127.0.0.1\"\nnodeinfo TCP,BINKP\n";
  c << "log " << config.Dir << "/binkd.log\nloglevel 6\nconlog 0\n";
  c << "pid-file " << config.Dir << "/binkd.pid\n";
  c << "bindaddr 127.0.0.1\n";
  c << "inbound " << config.Inbound << "\ninbound-nonsecure " << config.Inbound << "\n";
  c << "temp-inbound " << config.TempInbound << "\n";
  for (const auto& n : config.Nodes)
    c << "node " << n.Address << "@fidonet " << n.Hosts << " " << n.Password << "\n";
  return c.str();
}

}  // namespace

std::string BinkdProgram() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd",
                        "/usr/local/bin/binkd"})
    if (Executable(p)) return p;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');)
      if (!d.empty() && Executable(d + "/binkd")) return d + "/binkd";
  }
  return "";
}

bool BinkdRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

Binkd::Binkd(const Config& config) : Binkd(config.Dir, Generated(config), config.Dir + "/binkd.log") {}

Binkd::Binkd(std::string dir, std::string text, std::string logFile)
    : dir_(std::move(dir)), text_(std::move(text)), log_(std::move(logFile)), cfg_(dir_ + "/binkd.cfg") {}

Binkd::~Binkd() { Stop(); }

void Binkd::WriteConfig() const {
  std::ofstream c(cfg_, std::ios::trunc);
  c << text_;
  if (port_) c << "listen 127.0.0.1:" << port_ << "\n";
  if (!c) throw std::runtime_error("cannot write " + cfg_);
}

pid_t Binkd::Start(const std::vector<std::string>& args) const {
  const std::string program = BinkdProgram();
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(cfg_);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = dir_ + "/binkd.out";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || o < 0 || chdir(dir_.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(o, 2);
    // The log is named in the configuration, never by the environment.
    unsetenv("BINKD_LOG");
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

bool Binkd::Listen(std::string& why) {
  // Another process may take the free port first: a few tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    if (port_ == 0) {
      why = "no free port on 127.0.0.1";
      return false;
    }
    WriteConfig();
    const size_t before = Count(Log(), "servmgr listen on");
    server_ = Start({"-s"});
    const std::string listening = "servmgr listen on 127.0.0.1:" + std::to_string(port_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (Count(Log(), listening) > 0 && Count(Log(), "servmgr listen on") > before) return true;
      int status;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        Stop();
        why = "binkd did not listen within 30 seconds: " + Log();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  why = "binkd ended before it listened: " + Log();
  return false;
}

int Binkd::Poll(const std::string& address, int safetySeconds) {
  return AwaitPoll(StartPoll(address), safetySeconds);
}

pid_t Binkd::StartPoll(const std::string& address) {
  WriteConfig();
  return Start({"-p", "-P", address + "@fidonet"});
}

int Binkd::AwaitPoll(pid_t pid, int safetySeconds) { return WaitFor(pid, safetySeconds); }

bool Binkd::SessionsEnded(int count, int safetySeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(safetySeconds);
  while (server_ > 0) {
    if (Count(Log(), "] rc(") >= static_cast<size_t>(count)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Binkd::Stop() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  WaitFor(server_, 30);
  server_ = -1;
}

std::string Binkd::Log() const {
  std::ifstream in(log_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Binkd::Sessions() const {
  std::vector<std::string> v;
  std::stringstream log(Log());
  for (std::string l; std::getline(log, l);) {
    size_t at = l.find("] done (");
    if (at != std::string::npos) v.push_back(l.substr(at + 2));
  }
  return v;
}

std::map<std::string, std::vector<std::string>> FilesByBytes(const std::filesystem::path& top) {
  std::map<std::string, std::vector<std::string>> m;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    m[ss.str()].push_back(it->path().lexically_relative(top).generic_string());
  }
  return m;
}

std::vector<std::string> RegularFiles(const std::filesystem::path& top) {
  std::vector<std::string> v;
  for (const auto& [bytes, where] : FilesByBytes(top)) v.insert(v.end(), where.begin(), where.end());
  std::sort(v.begin(), v.end());
  return v;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& x : names) s += (s.empty() ? "" : ", ") + x;
  return s.empty() ? "nothing" : s;
}

namespace {

// A binkp command frame: the length with its top bit set, the command's
// number, its text.
std::string Frame(uint8_t command, const std::string& text) {
  const size_t n = text.size() + 1;
  return std::string{static_cast<char>(0x80 | n >> 8), static_cast<char>(n & 0xFF),
                     static_cast<char>(command)} + text;
}

}  // namespace

SilentUplink::SilentUplink() {
  listening_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listening_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listening_, 1) != 0 ||
      getsockname(listening_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
}

SilentUplink::~SilentUplink() { Hang(); }

bool SilentUplink::Answer(const std::string& address) {
  if (port_ == 0) return false;
  for (int i = 0; i < 400 && session_ < 0; ++i) {
    session_ = accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (session_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (session_ < 0) return false;
  // M_NUL, M_ADR: binkd knows whom it is talking to and takes the node's flag.
  const std::string hello = Frame(0, "SYS Uplink") + Frame(1, address + "@fidonet");
  return send(session_, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
}

void SilentUplink::Hang() {
  if (session_ >= 0) close(session_);
  if (listening_ >= 0) close(listening_);
  session_ = listening_ = -1;
}

}  // namespace kt
