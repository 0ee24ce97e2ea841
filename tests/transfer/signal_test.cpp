// Real signals sent to a running koppel: Ctrl-C at the terminal (SIGINT),
// a kill (SIGTERM), a closed terminal (SIGHUP). The run waits in test mode
// at a prompt of the phase the test chooses, on a pipe the test types into.
// Before the sending phase is complete the hand-over is taken back and the
// process ends by the signal; later the run ends with code 1 and keeps it.
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/netcall_util.h"
#include "support/process.h"

namespace {

using kt::CrossPoint;

// Types Enter whenever the program has taken every key so far, until
// reached() holds; false when the run ended first (or, as a safety net,
// after a generous while).
bool TypeUntil(kt::Koppel& run, const std::function<bool()>& reached) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!reached()) {
    if (run.Ended() || std::chrono::steady_clock::now() > deadline) return false;
    if (run.KeysTaken())
      run.Type("\r");
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

struct SignalCase {
  const char* Label;
  int Signal;
  bool DuringSending;
};

TEST(Signals, DuringSendingTakeBackAfterSendingKeep) {
  const SignalCase cases[] = {
      {"SIGINT while sending", SIGINT, true},    {"SIGTERM while sending", SIGTERM, true},
      {"SIGHUP while sending", SIGHUP, true},    {"SIGINT while sorting", SIGINT, false},
      {"SIGTERM while sorting", SIGTERM, false}, {"SIGHUP while sorting", SIGHUP, false},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    xp.BeginRound();
    kt::RunOptions options;
    options.KoppelTest = "ON";
    options.Stdin.clear();
    kt::Koppel run(tree, options);
    // While sending: the first packet is in the flow file, more entries
    // wait. While sorting: the first move's temporary is there.
    std::function<bool()> reached = [&] {
      return tree.ReadFile(xp.FlowRel()).find("\r\n") != std::string::npos;
    };
    if (!c.DuringSending) reached = [&] { return !tree.List("XP/24000010.SPL").empty(); };
    ASSERT_TRUE(TypeUntil(run, reached)) << c.Label << ": the run did not get there";
    run.Send(c.Signal);
    kt::RunResult r = run.Wait();
    ASSERT_FALSE(r.TimedOut) << c.Label;
    if (c.DuringSending) {
      EXPECT_EQ(r.Signal, c.Signal) << c.Label << ": the run ended with code " << r.ExitCode;
    } else {
      EXPECT_EQ(r.ExitCode, 1) << c.Label << ": the run ended by signal " << r.Signal;
    }
    xp.Act(r);
    // Taken back or kept, with nothing cut and nothing twice.
    auto problems = xp.Check(false);
    EXPECT_TRUE(problems.empty()) << c.Label << ": after the signal" << Joined(problems);
    EXPECT_EQ(xp.Settle(), std::vector<int>{0}) << c.Label;
    problems = xp.Check();
    EXPECT_TRUE(problems.empty()) << c.Label << ": after the next netcall" << Joined(problems);
  }
}

}  // namespace
