// A binkd of a test's own, for the tests that run koppel beside a real
// Linux BSO mailer: its configuration (the test's making, or one given,
// as the README's), log and pid file in folders of the test, a server only
// on 127.0.0.1 at a port that was free, stopped by its pid. Nothing of the
// system's binkd (/etc/binkd, its spool) is read or touched: every path is
// the test's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kt {

// The installed binkd, or "" when there is none.
std::string BinkdProgram();
// A missing binkd fails the test instead of skipping it (CI=true).
bool BinkdRequired();

class Binkd {
 public:
  struct Node {
    std::string Address;      // "2:240/3002.7", of the domain fidonet
    std::string Hosts = "-";  // "-": it is only called in; "127.0.0.1:port"
    std::string Password = "-";
  };
  struct Config {
    std::string Dir;                     // its own folder: configuration, log, pid file
    std::vector<std::string> Addresses;  // its own, the first the main one
    std::string Outbound;                // host paths
    int DefaultZone = 2;                 // the outbound's zone
    std::string Inbound;
    std::string TempInbound;             // where partial files lie
    std::vector<Node> Nodes;
  };

  explicit Binkd(const Config& config);
  // A configuration as given, written as it is to dir/binkd.cfg (Listen
  // adds its listen line): text is what binkd reads, logFile the file its
  // `log` line names.
  Binkd(std::string dir, std::string text, std::string logFile);
  // A server still running is stopped: a failed test leaves no process.
  ~Binkd();
  Binkd(const Binkd&) = delete;
  Binkd& operator=(const Binkd&) = delete;

  // Starts it as a server only (-s), listening on 127.0.0.1 at a free
  // port; false, with the reason, when it does not come up.
  bool Listen(std::string& why);
  int Port() const { return port_; }
  std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // Polls address as a client only (-p -P): runs until its queue is
  // empty. Its exit code; -1 when it had to be killed (the safety net).
  int Poll(const std::string& address, int safetySeconds = 120);
  // The same poll started and left running: its pid, for AwaitPoll.
  pid_t StartPoll(const std::string& address);
  // Waits for a poll StartPoll began; its exit code, -1 as for Poll.
  static int AwaitPoll(pid_t pid, int safetySeconds = 120);
  // Waits until the server's manager has reaped count sessions (their
  // work on the outbound and inbound is done then); false when the
  // safety net ran out or the server is gone.
  bool SessionsEnded(int count, int safetySeconds = 60);
  // SIGTERM to the server by its pid, waited for (SIGKILL as the safety
  // net). Idempotent.
  void Stop();

  std::string Log() const;
  // The log's session results ("done (to ..., OK, ...)"), in order.
  std::vector<std::string> Sessions() const;
  const std::string& ConfigFile() const { return cfg_; }
  // Writes ConfigFile(), for a binkd that a test starts by a command line
  // of its own.
  void WriteConfig() const;

 private:
  pid_t Start(const std::vector<std::string>& args) const;

  std::string dir_, text_, log_, cfg_;
  int port_ = 0;
  pid_t server_ = -1;
};

// What a session left where: the regular files below top by their bytes,
// each with where it lies, relative to top; and all their places, sorted.
std::map<std::string, std::vector<std::string>> FilesByBytes(const std::filesystem::path& top);
std::vector<std::string> RegularFiles(const std::filesystem::path& top);
// Names joined by ", ", or "nothing".
std::string Joined(const std::vector<std::string>& names);

// An uplink of the test's own on 127.0.0.1 that takes a binkd's call,
// gives its address and says no more: binkd is in session with the node
// then, and holds its busy flag, until Hang.
class SilentUplink {
 public:
  SilentUplink();  // listening at a free port; Port() is 0 where it could not
  ~SilentUplink();
  SilentUplink(const SilentUplink&) = delete;
  SilentUplink& operator=(const SilentUplink&) = delete;

  int Port() const { return port_; }
  // Waits up to 20 s for the call and answers it as address; false when
  // no call came or the answer could not be sent.
  bool Answer(const std::string& address);
  // Ends the session and stops listening. Idempotent.
  void Hang();

 private:
  int listening_ = -1, session_ = -1, port_ = 0;
};

}  // namespace kt
