// The busy flag between koppel and a real binkd, started by the test on
// 127.0.0.1 with koppel's outbound as its own: binkd does not call the node
// while koppel's flag is there, and calls it once koppel's run has ended;
// koppel hands over nothing while binkd is in session with the node.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/binkd.h"
#include "support/netcall_util.h"

namespace {

namespace fs = std::filesystem;

// A missing binkd skips the test, or fails it under CI.
#define REQUIRE_BINKD()                                                                       \
  do {                                                                                        \
    if (kt::BinkdProgram().empty()) {                                                         \
      if (kt::BinkdRequired()) FAIL() << "binkd is not installed (CI=true)";                  \
      GTEST_SKIP() << "binkd is not installed: the test with a real binkd is skipped";        \
    }                                                                                         \
  } while (0)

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

// The point's binkd, with koppel's outbound as its own, that calls
// 2:2437/305 at 127.0.0.1:port; its files in the tree's BINKD folder.
kt::Binkd::Config PointsBinkd(const kt::Tree& tree, int port) {
  const fs::path dir = tree.Root() / "BINKD";
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "tmp");
  kt::Binkd::Config c;
  c.Dir = dir.string();
  c.Addresses = {"2:2437/305.12"};
  c.Outbound = tree.Host("MCM/OUT").string();
  c.DefaultZone = 2;
  c.Inbound = (dir / "in").string();
  c.TempInbound = (dir / "tmp").string();
  c.Nodes = {{"2:2437/305", "127.0.0.1:" + std::to_string(port), "-"}};
  return c;
}

// One poll of 2:2437/305 by the point's binkd; its log.
std::string PollOnce(const kt::Tree& tree, int port) {
  kt::Binkd binkd(PointsBinkd(tree, port));
  fs::remove(tree.Root() / "BINKD" / "binkd.log");
  EXPECT_NE(binkd.Poll("2:2437/305", 20), -1) << "binkd did not end; stopped";
  return binkd.Log();
}

TEST(BusyFlagWithBinkd, BinkdDoesNotCallTheNodeWhileKoppelHoldsTheFlag) {
  REQUIRE_BINKD();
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

  const std::string during = PollOnce(tree, port);
  ASSERT_NE(during.find("creating a poll for 2:2437/305"), std::string::npos) << during;
  EXPECT_EQ(during.find("call to 2:2437/305"), std::string::npos)
      << "binkd called the node while koppel held its flag:\n" << during;
  EXPECT_TRUE(fs::exists(tree.Host("MCM/OUT") / "09850131.bsy"));

  // The next run settles the dead one, hands over and lets the flag go.
  kt::RunResult r = tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_FALSE(tree.Exists("MCM/OUT/09850131.BSY"));
  const std::string after = PollOnce(tree, port);
  EXPECT_NE(after.find("call to 2:2437/305"), std::string::npos)
      << "binkd did not call the node once the flag was gone:\n" << after;
}

// The other way round: binkd is in session with the node (its call has
// reached a peer that gave its address and says no more), so it holds the
// node's flag, and koppel hands over nothing.
TEST(BusyFlagWithBinkd, KoppelHandsOverNothingWhileBinkdIsInSessionWithTheNode) {
  REQUIRE_BINKD();
  kt::SilentUplink uplink;
  ASSERT_NE(uplink.Port(), 0);
  const int port = uplink.Port();

  kt::Tree tree;
  kt::Setup setup(tree);
  const std::string pkt = nc::LabelledPacket({2, 2437, 305, 0}, 1200, "for binkd");
  tree.WriteFile("XP/24153012.PKT", pkt);
  setup.Command.Add("Send=24153012.PKT");
  setup.Ini->Set("BusyWait=", "0");
  tree.LayOut(setup);
  tree.MakeDir("MCM/OUT");

  kt::Binkd binkd(PointsBinkd(tree, port));
  const pid_t client = binkd.StartPoll("2:2437/305");
  const fs::path flag = tree.Host("MCM/OUT") / "09850131.bsy";
  ASSERT_TRUE(uplink.Answer("2:2437/305")) << "binkd did not call:\n" << binkd.Log();
  for (int i = 0; i < 400 && !fs::exists(flag); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(flag)) << "binkd in session holds no flag:\n" << binkd.Log();
  // binkd's own files there: its flag, its call's flag, the poll.
  auto outbound = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(tree.Host("MCM/OUT")))
      files[e.path().filename()] = tree.ReadFile("MCM/OUT/" + e.path().filename().string());
    return files;
  };
  const auto before = outbound();
  ASSERT_EQ(before.count("09850131.bsy"), 1u);

  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  EXPECT_NE(tree.ReadFile("XP/0471.TMP").find("Node busy, skipping 24153012.PKT"), std::string::npos)
      << tree.ReadFile("XP/0471.TMP");
  // Nothing of koppel's in the outbound; binkd's files as binkd made them.
  EXPECT_EQ(outbound(), before);
  EXPECT_EQ(tree.ReadFile("XP/24153012.PKT"), pkt);

  // The session ends: binkd lets its flag go, and the next netcall hands over.
  uplink.Hang();
  EXPECT_NE(kt::Binkd::AwaitPoll(client, 20), -1) << "binkd did not end; stopped";
  EXPECT_FALSE(fs::exists(flag)) << binkd.Log();
  kt::RunResult next = tree.Run();
  EXPECT_EQ(next.ExitCode, 0) << next.Screen;
  EXPECT_EQ(tree.ReadFile("MCM/OUT/24153012.PKT"), pkt);
}

}  // namespace
