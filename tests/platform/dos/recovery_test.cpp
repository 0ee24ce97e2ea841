// KOPPEL.EXE under DOSBox settles what a run killed in the middle left
// behind, as the native koppel does: the sample netcall is run natively
// with a crash at a chosen call while each scenario is prepared, before
// its tree is copied for DOS, so that both sides start from the same
// journal, temporaries and half-done moves. Then both recover and run the
// netcall, and what they leave is compared.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"
#include "support/netcall_util.h"

namespace {

// The sample netcall laid out, killed right before the call numbered n.
dt::Scenario KilledAt(const std::string& name, int n) {
  dt::Scenario s;
  s.Name = name + " (crash@" + std::to_string(n) + ")";
  s.Prepare = [](kt::Tree& t, kt::Setup& setup) {
    kt::CrossPoint xp(t);
    nc::SampleNetcall(xp);
    xp.LayOut();
    setup = xp.Config();
  };
  s.After = [n, name](kt::Tree& t) {
    kt::RunOptions options;
    kt::FaultPlan{"crash@" + std::to_string(n), ""}.AddTo(options);
    kt::RunResult r = t.Run(options);
    EXPECT_EQ(r.Signal, SIGKILL) << name << ": the preparing run was not killed";
    EXPECT_FALSE(t.ReadFile("XP/KOPPEL.JRN").empty()) << name << ": no journal left to settle";
  };
  return s;
}

TEST(RecoveryDifferential, KoppelExeSettlesAKilledRunAsTheNativeBuildDoes) {
  const auto trace = nc::CleanTrace();
  std::vector<dt::Scenario> s;
  for (const auto& p : nc::SamplePoints(trace)) {
    ASSERT_GT(p.Call, 1) << p.Name << ": no such call in the sample's trace";
    s.push_back(KilledAt(p.Name, p.Call));
  }
  dt::Differential d(s);
  RUN_DIFFERENTIAL(d);
  d.CompareAll();
  // Both went through. That the native side's end is right the crash walk
  // shows for the same points; here it must at least be settled.
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(d.Native(i).ExitCode, 0) << s[i].Name;
    for (const auto& [path, entry] : d.Native(i).Tree) {
      std::string upper = path;
      for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      const bool flag = upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".BSY") == 0;
      EXPECT_TRUE(path.find("~KP") == std::string::npos && path != "XP/KOPPEL.JRN" && !flag)
          << s[i].Name << ": " << entry.Name << " is left";
    }
  }
}

}  // namespace
