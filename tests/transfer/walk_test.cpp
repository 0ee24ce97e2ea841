// Every point at which a netcall can be cut short: the sample netcall run
// with the process killed (or a break noted) right before its Nth
// file-changing call, for every N until a run gets through; then what
// CrossPoint does with what it got, and netcalls without faults until one
// ends with 0. Afterwards everything must lie once, whole, in its place.
#include <signal.h>


#include "support/netcall_util.h"
#include "support/walk.h"

namespace {

using kt::Ending;
using kt::Joined;
constexpr int MaxPoints = kt::MaxWalkPoints;
constexpr int FewestPoints = kt::FewestWalkPoints;

struct WalkCase {
  const char* Action;
  const char* Name;
  void (*Sample)(kt::CrossPoint&);
  // What a run cut short this way must have done before CrossPoint acts.
  void (*Expect)(const struct WalkCase&, const kt::RunResult&, const kt::CrossPoint&,
                 std::vector<std::string>&);
  // More of the plan, for the walked run only: "" or ";" and rules.
  const char* More = "";
  // An entry is skipped (More fails it): the run ends by taking the whole
  // hand-over back, with code 2.
  bool Skips = false;
};

void ExpectCrash(const WalkCase&, const kt::RunResult& r, const kt::CrossPoint&,
                 std::vector<std::string>& problems) {
  if (r.Signal != SIGKILL) problems.push_back("the run was not killed: it " + Ending(r));
}

// The log's last line is the one of a run that did all its work.
bool LogComplete(const kt::Tree& tree) {
  auto lines = tree.LogLines();
  return !lines.empty() && kt::MaskTime(lines.back()) == "- HH:MM:SS  exiting";
}

// Before the sending phase is complete a break takes the hand-over back and
// ends the process by the signal; later it ends the run with code 1 (2 when
// an entry was skipped), unless the run had done all its work and was
// ending anyway.
void ExpectBreak(const WalkCase& c, const kt::RunResult& r, const kt::CrossPoint& xp,
                 std::vector<std::string>& problems) {
  const int after = c.Skips ? 2 : 1;
  if (r.Signal == SIGINT) {
    for (const auto& p : xp.Check(false)) problems.push_back("right after the break: " + p);
  } else if (r.ExitCode != after && !(r.ExitCode == 0 && !c.Skips && LogComplete(xp.Files()))) {
    problems.push_back("a break must end the run by SIGINT or with code " + std::to_string(after) +
                       "; it " + Ending(r));
  }
}

// A run killed after it had kept the hand-over (the journal gone, the flow
// file there) would give CrossPoint no code, and CrossPoint would send it
// all again: twice in the outbound. The journal's removal is the run's last
// change, so no crash point may lie after it.
bool KilledAfterKeeping(const kt::RunResult& r, const kt::CrossPoint& xp) {
  const kt::Tree& t = xp.Files();
  return r.Signal == SIGKILL && t.Exists(xp.FlowRel()) &&
         (!t.Exists("XP/KOPPEL.JRN") || t.ReadFile("XP/KOPPEL.JRN").empty());
}

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.Name; }

class CrashWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CrashWalk, EveryPointEndsWithEverythingOnceInItsPlace) {
  const std::string action = GetParam().Action;
  const std::string name = GetParam().Name;
  int points = 0;
  bool through = false;

  for (int n = 1; n <= MaxPoints && !through; ++n) {
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    GetParam().Sample(xp);
    xp.LayOut();
    kt::ScratchFile trace;
    kt::FaultPlan plan{action + "@" + std::to_string(n) + GetParam().More, trace.Path};
    kt::RunOptions options;
    plan.AddTo(options);
    kt::RunResult r = xp.Netcall(options);
    const auto calls = plan.Trace();
    std::vector<std::string> problems;
    std::string call;
    if (calls.size() < static_cast<size_t>(n)) {
      // No Nth call: the run went through, as a run without faults does.
      through = true;
      call = "none (the run makes " + std::to_string(calls.size()) + " calls)";
      if (r.ExitCode != (GetParam().Skips ? 2 : 0)) problems.push_back("the run " + Ending(r));
    } else {
      ++points;
      call = calls[n - 1];
      GetParam().Expect(GetParam(), r, xp, problems);
      if (KilledAfterKeeping(r, xp)) problems.push_back("killed after it had kept the hand-over");
      kt::CheckSettled(xp.Settle(), problems);
    }
    for (const auto& p : xp.Check()) problems.push_back(p);
    if (!problems.empty())
      ADD_FAILURE() << name << ", " << action << "@" << n << ", call " << call << ": the run "
                    << Ending(r) << "\n  " << Joined(problems, "\n  ");
  }
  EXPECT_TRUE(through) << "no run got through within " << MaxPoints << " points";
  EXPECT_GE(points, FewestPoints) << "the walk had only " << points << " points";
  std::printf("%s: %d points\n", name.c_str(), points);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashWalk,
    ::testing::Values(WalkCase{"crash", "crash", nc::SampleNetcall, ExpectCrash},
                      WalkCase{"break", "break", nc::SampleNetcall, ExpectBreak},
                      WalkCase{"crash", "crashBusyOutbound", nc::BusySampleNetcall, ExpectCrash},
                      WalkCase{"break", "breakBusyOutbound", nc::BusySampleNetcall, ExpectBreak},
                      // Host paths in the flow file, the request without a
                      // line, under the flow file's name.
                      WalkCase{"crash", "crashHostPaths", nc::HostSampleNetcall, ExpectCrash},
                      WalkCase{"break", "breakHostPaths", nc::HostSampleNetcall, ExpectBreak},
                      // The second packet cannot be opened: the run's end takes
                      // back what it had handed over, and is walked too.
                      WalkCase{"crash", "crashTakingBack", nc::SampleNetcall, ExpectCrash,
                               ";fail@1/open=5~24153014.PKT", true},
                      WalkCase{"break", "breakTakingBack", nc::SampleNetcall, ExpectBreak,
                               ";fail@1/open=5~24153014.PKT", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A run killed again while it settles what the first one left: at the
// points where a crash leaves the most, every point of the next run's
// settling, up to its first call after it (the log's creation).
TEST(SettleWalk, ARunKilledWhileSettlingIsSettledByTheNext) {
  const auto clean = nc::CleanTrace();
  for (const auto& first : nc::SamplePoints(clean)) {
    ASSERT_GT(first.Call, 1) << first.Name << ": no such call in the sample's trace";
    int points = 0;
    bool settled = false;
    for (int m = 1; m <= MaxPoints && !settled; ++m) {
      kt::Tree tree;
      kt::CrossPoint xp(tree);
      nc::SampleNetcall(xp);
      xp.LayOut();
      kt::RunOptions killed;
      kt::FaultPlan{"crash@" + std::to_string(first.Call), ""}.AddTo(killed);
      kt::RunResult r = xp.Netcall(killed);
      ASSERT_EQ(r.Signal, SIGKILL) << first.Name;
      kt::ScratchFile trace;
      kt::FaultPlan again{"crash@" + std::to_string(m), trace.Path};
      kt::RunOptions options;
      again.AddTo(options);
      kt::RunResult second = xp.Netcall(options);
      const auto calls = again.Trace();
      std::vector<std::string> problems;
      std::string call = "none";
      if (calls.size() >= static_cast<size_t>(m)) {
        call = calls[m - 1];
        settled = call.find(" " + tree.LogName()) != std::string::npos;
        ++points;
        if (second.Signal != SIGKILL)
          problems.push_back("the run was not killed: it " + Ending(second));
      } else {
        settled = true;
        problems.push_back("the run made only " + std::to_string(calls.size()) + " calls");
      }
      kt::CheckSettled(xp.Settle(), problems);
      for (const auto& p : xp.Check()) problems.push_back(p);
      if (!problems.empty())
        ADD_FAILURE() << first.Name << " (crash@" << first.Call << "), then crash@" << m
                      << ", call " << call << "\n  " << Joined(problems, "\n  ");
    }
    EXPECT_TRUE(settled) << first.Name << ": the settling did not end within " << MaxPoints
                         << " points";
    std::printf("%s: %d points of settling\n", first.Name, points);
  }
}

}  // namespace
