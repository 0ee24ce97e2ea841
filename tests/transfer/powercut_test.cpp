// Every point at which the power can fail during a netcall: the sample
// netcall cut right before its Nth file-changing call (and once after its
// end), the host's files left as a power cut would leave them in each mode
// of the fault layer; then what CrossPoint does after a power cut, and
// netcalls without faults until one ends with 0. Afterwards everything must
// lie once, whole, in its place, with no temporary, journal or busy flag.
//
// Nothing is synced yet, so this walk breaks at many points: it is built
// only with -DKOPPEL_PowerCutWalk=ON until the durable hand-over lands.
#include <signal.h>

#include "support/netcall_util.h"
#include "support/walk.h"

namespace {

// Each mode's points are walked in this many shares, so that ctest runs
// them side by side.
constexpr int Shares = 4;

struct CutCase {
  const char* Mode;  // as the plan writes it after the point
  const char* Name;
  int Share;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.Name << "_" << c.Share + 1; }

class PowerCutWalk : public ::testing::TestWithParam<CutCase> {};

// A busy flag whose bytes were lost is waited out: on a fake clock, at once.
kt::RunOptions FakeClock() {
  kt::RunOptions o;
  o.ExtraEnv.emplace_back("KOPPEL_FAKE_TIME", "2024-05-01 12:00:00");
  return o;
}

// One cut at point ("end" after the run's end): its problems.
std::vector<std::string> CutAt(const std::string& point, const std::string& mode, bool& through,
                               std::string& call) {
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  nc::SampleNetcall(xp);
  xp.LayOut();
  kt::ScratchFile trace;
  kt::FaultPlan plan{"cut@" + point + mode, trace.Path};
  kt::RunOptions options = FakeClock();
  plan.AddTo(options);
  kt::RunResult r = xp.Netcall(options);
  const auto calls = plan.Trace();
  std::vector<std::string> problems;
  through = false;
  if (point == "end") {
    call = "after the end";
    if (r.ExitCode != 0) problems.push_back("the run " + kt::Ending(r));
  } else if (calls.size() < std::stoul(point)) {
    through = true;
    return problems;
  } else {
    call = calls[std::stoul(point) - 1];
    if (r.Signal != SIGKILL) problems.push_back("the run was not killed: it " + kt::Ending(r));
  }
  xp.AfterPowerCut();
  kt::CheckSettled(xp.Settle(4, FakeClock()), problems);
  for (const auto& p : xp.Check()) problems.push_back(p);
  return problems;
}

TEST_P(PowerCutWalk, EveryPointEndsWithEverythingOnceInItsPlace) {
  const CutCase& c = GetParam();
  int points = 0, broken = 0;
  std::vector<std::string> shown;
  auto note = [&](const std::string& where, const std::vector<std::string>& problems) {
    ++points;
    if (problems.empty()) return;
    ++broken;
    if (shown.size() < 3) shown.push_back(where + "\n    " + kt::Joined(problems, "\n    "));
  };
  bool through = false;
  std::string call;
  for (int n = 1 + c.Share; n <= kt::MaxWalkPoints && !through; n += Shares) {
    auto problems = CutAt(std::to_string(n), c.Mode, through, call);
    if (!through) note("cut@" + std::to_string(n) + c.Mode + ", call " + call, problems);
  }
  bool ended;
  if (c.Share == 0) note(std::string("cut@end") + c.Mode, CutAt("end", c.Mode, ended, call));
  EXPECT_TRUE(through) << "no run got through within " << kt::MaxWalkPoints << " points";
  EXPECT_GE(points * Shares, kt::FewestWalkPoints) << "the walk had only " << points << " points";
  std::printf("%s, share %d of %d: %d of %d points broken\n", c.Name, c.Share + 1, Shares, broken, points);
  EXPECT_EQ(broken, 0) << c.Name << ": " << broken << " of " << points << " points broken; the first:\n  "
                       << kt::Joined(shown, "\n  ");
}

std::vector<CutCase> Cases() {
  const std::pair<const char*, const char*> modes[] = {
      {":names", "names"}, {":none", "none"}, {":random:1", "random1"}, {":random:2", "random2"},
      {":random:3", "random3"}};
  std::vector<CutCase> v;
  for (const auto& [mode, name] : modes)
    for (int share = 0; share < Shares; ++share) v.push_back(CutCase{mode, name, share});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Faults, PowerCutWalk, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.Name) + "_" + std::to_string(info.param.Share + 1);
});

}  // namespace
