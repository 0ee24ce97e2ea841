// The busy flag as a real binkd sees it: binkd, started by the test on
// 127.0.0.1 with koppel's outbound as its own, does not call the node while
// koppel's flag is there, and calls it once koppel's run has ended.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/netcall_util.h"

namespace {

namespace fs = std::filesystem;

std::string FindBinkd() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// A port of 127.0.0.1 that nothing listens on: binkd's call is refused at
// once, and no other peer can answer it.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (s >= 0) close(s);
    return 0;
  }
  close(s);
  return ntohs(a.sin_port);
}

// One poll of 2:2437/305 by binkd as a client ("-p": it ends when its
// queue is done); stopped by its pid if it does not end. Its log.
std::string PollOnce(const std::string& binkd, const kt::Tree& tree, int port) {
  const fs::path dir = tree.Root() / "BINKD";
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "tmp");
  const fs::path cfg = dir / "binkd.cfg", log = dir / "binkd.log";
  fs::remove(log);
  const std::string text =
      "domain fidonet " + tree.Host("MCM/OUT").string() + " 2\n" +
      "address 2:2437/305.12@fidonet\n"
      "sysname \"Hans Punkt\"\nsysop \"Hans Punkt\"\nlocation \"test\"\n"
      "nodeinfo 115200,TCP,BINKP\n"
      "inbound " + (dir / "in").string() + "\n" +
      "inbound-nonsecure " + (dir / "in").string() + "\n" +
      "temp-inbound " + (dir / "tmp").string() + "\n" +
      "log " + log.string() + "\nloglevel 6\nconlog 0\n" +
      "iport " + std::to_string(port) + "\n" +
      "node 2:2437/305@fidonet 127.0.0.1:" + std::to_string(port) + " -\n";
  {
    FILE* f = std::fopen(cfg.c_str(), "w");
    if (f == nullptr) return "";
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(binkd.c_str(), "binkd", "-p", "-P", "2:2437/305", cfg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 400 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "binkd did not end; stopped";
  }
  return tree.ReadFile("BINKD/binkd.log");
}

TEST(BusyFlagWithBinkd, BinkdDoesNotCallTheNodeWhileKoppelHoldsTheFlag) {
  const std::string binkd = FindBinkd();
  if (binkd.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "binkd is not installed (CI=true)";
    GTEST_SKIP() << "binkd is not installed: the test with a real binkd is skipped";
  }
  const int port = FreePort();
  ASSERT_GT(port, 0);

  kt::Tree tree;
  kt::Setup setup(tree);
  tree.WriteFile("XP/24153012.PKT", nc::LabelledPacket({2, 2437, 305, 0}, 1200, "for binkd"));
  setup.Command.Add("Send=24153012.PKT");
  tree.LayOut(setup);

  // A run killed right after it took the flag leaves it, as a run in the
  // middle of its hand-over holds it.
  kt::ScratchFile clean;
  {
    kt::Tree probe;
    kt::Setup s(probe);
    probe.WriteFile("XP/24153012.PKT", nc::LabelledPacket({2, 2437, 305, 0}, 1200, "for binkd"));
    s.Command.Add("Send=24153012.PKT");
    probe.LayOut(s);
    kt::RunOptions o;
    kt::FaultPlan{"", clean.Path}.AddTo(o);
    ASSERT_EQ(probe.Run(o).ExitCode, 0);
  }
  const int taken = nc::CallNumber(kt::FaultPlan{"", clean.Path}.Trace(), {"rename ", "09850131.bsy"});
  ASSERT_GT(taken, 0);
  kt::RunOptions killed;
  kt::FaultPlan{"crash@" + std::to_string(taken + 1), ""}.AddTo(killed);
  ASSERT_EQ(tree.Run(killed).Signal, SIGKILL);
  ASSERT_TRUE(fs::exists(tree.Host("MCM/OUT") / "09850131.bsy"));

  const std::string during = PollOnce(binkd, tree, port);
  ASSERT_NE(during.find("creating a poll for 2:2437/305"), std::string::npos) << during;
  EXPECT_EQ(during.find("call to 2:2437/305"), std::string::npos)
      << "binkd called the node while koppel held its flag:\n" << during;
  EXPECT_TRUE(fs::exists(tree.Host("MCM/OUT") / "09850131.bsy"));

  // The next run settles the dead one, hands over and lets the flag go.
  kt::RunResult r = tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_FALSE(tree.Exists("MCM/OUT/09850131.BSY"));
  const std::string after = PollOnce(binkd, tree, port);
  EXPECT_NE(after.find("call to 2:2437/305"), std::string::npos)
      << "binkd did not call the node once the flag was gone:\n" << after;
}

}  // namespace
