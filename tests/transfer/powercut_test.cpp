// Every point at which the power can fail during a netcall: the sample
// netcall cut right before its Nth file-changing call (and once after its
// end), the host's files left as a power cut would leave them in each mode
// of the fault layer; then what CrossPoint does after a power cut, and
// netcalls without faults until one ends with 0. Afterwards everything must
// lie once, whole, in its place, with no temporary, journal or busy flag.
// A netcall of more moves than a batch holds is cut at its barriers and
// around its batches' ends, where a batch's records are written over.
#include <signal.h>

#include <algorithm>
#include <cstdio>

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

// The sample with 600 packets for the main box (sorted into its spool,
// then into MailPath) and 600 files (into InPath): several batches of
// moves in each phase.
void ManyMoves(kt::CrossPoint& xp) {
  nc::SampleNetcall(xp);
  const kt::PacketAddress boss{2, 2437, 305, 0};
  char name[32];
  for (int i = 0; i < 600; ++i) {
    std::snprintf(name, sizeof name, "MCM/IN/%08X.PKT", 0x100 + i);
    xp.Receive(name, nc::LabelledPacket(boss, 160, "many " + std::to_string(i)),
               {"XP/SPOOL", "TAKEN/SPOOL"});
    std::snprintf(name, sizeof name, "MCM/IN/F%07d.TXT", i);
    xp.Receive(name, kt::UniqueBytes("file " + std::to_string(i), 40), {"XP/FILES", "TAKEN/FILES"});
  }
}

// One cut by plan ("cut@…"): its problems; through when the run was not cut.
std::vector<std::string> CutManyMoves(const std::string& plan, bool& through) {
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  ManyMoves(xp);
  xp.LayOut();
  kt::ScratchFile trace;
  kt::FaultPlan faults{plan, trace.Path};
  kt::RunOptions options = FakeClock();
  faults.AddTo(options);
  kt::RunResult r = xp.Netcall(options);
  std::vector<std::string> problems;
  through = r.Signal != SIGKILL;
  if (through) return problems;
  xp.AfterPowerCut();
  kt::CheckSettled(xp.Settle(4, FakeClock()), problems);
  for (const auto& p : xp.Check()) problems.push_back(p);
  return problems;
}

class PowerCutBatches : public ::testing::TestWithParam<const char*> {};

TEST_P(PowerCutBatches, EveryBarrierAndBatchEndLeavesEachItemOnceAndWhole) {
  const std::string mode = GetParam();
  int points = 0, broken = 0;
  std::vector<std::string> shown;
  auto note = [&](const std::string& plan, const std::vector<std::string>& problems) {
    ++points;
    if (!problems.empty() && ++broken <= 3) shown.push_back(plan + mode + "\n    " + kt::Joined(problems, "\n    "));
  };
  auto cut = [&](const std::string& plan) {
    bool through = false;
    auto problems = CutManyMoves(plan + mode, through);
    if (!through) note(plan, problems);
    return !through;
  };
  // Before each barrier but the commit's: a cut there, with the journal's
  // removal on the disk, is the instant between the commit and the exit
  // code, which the walk of the sample leaves out too.
  int barriers = 0;
  std::vector<std::string> before;  // the problems of the cut before barrier number barriers
  for (; barriers < 64; ++barriers) {
    bool through = false;
    auto problems = CutManyMoves("cut@" + std::to_string(barriers + 1) + "/sync" + mode, through);
    if (through) break;
    if (barriers > 0) note("cut@" + std::to_string(barriers) + "/sync", before);
    before = problems;
  }
  // Before the deletions and names around the batches' ends (a batch
  // holds 512 moves).
  for (int n : {1, 511, 512, 513, 1024, 1025, 1400, 1536, 1537}) {
    cut("cut@" + std::to_string(n) + "/delete");
    cut("cut@" + std::to_string(n) + "/rename");
  }
  EXPECT_GE(barriers, 8) << "too few barriers for several batches";
  EXPECT_LT(barriers, 64) << "no run got through its barriers";
  std::printf("%s: %d barriers, %d of %d points broken\n", GetParam(), barriers, broken, points);
  EXPECT_EQ(broken, 0) << broken << " of " << points << " points broken; the first:\n  "
                       << kt::Joined(shown, "\n  ");
}

INSTANTIATE_TEST_SUITE_P(Faults, PowerCutBatches,
                         ::testing::Values(":names", ":none", ":random:1", ":random:2"),
                         [](const auto& info) {
                           std::string n = info.param + 1;
                           n.erase(std::remove(n.begin(), n.end(), ':'), n.end());
                           return n;
                         });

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
