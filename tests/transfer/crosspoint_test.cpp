// The check of the tests of runs cut short: a whole netcall passes it, and
// each kind of damage a run could leave is named.
#include <filesystem>

#include "support/netcall_util.h"

namespace {

namespace fs = std::filesystem;

struct Damage {
  const char* Label;
  void (*Do)(const kt::Tree&);
  const char* Named;  // a part of the text that names it
};

// Each damage done after a whole netcall prepared so is named by the check.
template <size_t N>
void ExpectEachNamed(const Damage (&damages)[N], void (*prepare)(kt::CrossPoint&)) {
  for (const auto& d : damages) {
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    prepare(xp);
    xp.LayOut();
    ASSERT_EQ(xp.Netcall().ExitCode, 0) << d.Label;
    d.Do(tree);
    auto problems = xp.Check();
    bool named = false;
    for (const auto& p : problems) named = named || p.find(d.Named) != std::string::npos;
    EXPECT_TRUE(named) << d.Label << ": no problem names \"" << d.Named << "\"; problems:\n  "
                       << testing::PrintToString(problems);
  }
}

std::string Only(const kt::Tree& t, const std::string& dir) {
  auto names = t.List(dir);
  return names.size() == 1 ? dir + "/" + names[0] : "";
}

void Copy(const kt::Tree& t, const std::string& from, const std::string& to) {
  t.WriteFile(to, t.ReadFile(from));
}

TEST(CrossPointCheck, AWholeNetcallPasses) {
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  nc::SampleNetcall(xp);
  xp.LayOut();
  EXPECT_EQ(xp.Netcall().ExitCode, 0);
  EXPECT_EQ(xp.Check(), std::vector<std::string>{});
  // Nothing more is listed, and the next netcall changes nothing.
  EXPECT_EQ(xp.Settle(), std::vector<int>{0});
  EXPECT_EQ(xp.Check(), std::vector<std::string>{});
}

TEST(CrossPointCheck, NamesEveryKindOfDamage) {
  const Damage damages[] = {
      {"a temporary", [](const kt::Tree& t) { t.WriteFile("MCM/OUT/~KP0A1B2.$$$", ""); },
       "temporary"},
      {"the journal", [](const kt::Tree& t) { t.WriteFile("XP/KOPPEL.JRN", ""); }, "KOPPEL.JRN"},
      {"a cut copy",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/24153099.PKT", t.ReadFile("MCM/OUT/24153012.PKT").substr(0, 500));
       },
       "cut copy"},
      {"a second copy",
       [](const kt::Tree& t) { Copy(t, "MCM/OUT/24153012.PKT", "MCM/OUT/24153013.PKT"); },
       "24153012.PKT: copies at"},
      {"a copy gone", [](const kt::Tree& t) { fs::remove(t.Host("MCM/OUT/449BFEDB.TH1")); },
       "449BFEDB.TH1: copies at"},
      {"a line twice",
       [](const kt::Tree& t) {
         auto flow = t.ReadFile("MCM/OUT/09850131.FLO");
         t.WriteFile("MCM/OUT/09850131.FLO", flow + flow.substr(0, flow.find("\r\n") + 2));
       },
       "2 \"^\" lines name"},
      {"the last line cut",
       [](const kt::Tree& t) {
         auto flow = t.ReadFile("MCM/OUT/09850131.FLO");
         t.WriteFile("MCM/OUT/09850131.FLO", flow.substr(0, flow.size() - 2));
       },
       "last line is cut"},
      {"half a line",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.FLO", t.ReadFile("MCM/OUT/09850131.FLO") + "^C:\\TM");
       },
       "cut"},
      {"a byte 26",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.FLO", t.ReadFile("MCM/OUT/09850131.FLO") + "\x1a");
       },
       "byte 26"},
      {"the request twice",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.REQ", t.ReadFile("MCM/OUT/09850131.REQ") + "NODELIST\r\n");
       },
       "the request in the outbound holds"},
      {"an entry twice",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.FLO",
                     t.ReadFile("MCM/OUT/09850131.FLO") + "09850131.REQ\r\n");
       },
       "enters 09850131.REQ 2 times"},
      {"a received file in two places",
       [](const kt::Tree& t) { Copy(t, Only(t, "TAKEN/FILES"), "MCM/IN/NODELIST.ZIP"); },
       "received MCM/IN/NODELIST.ZIP"},
      {"a received file lost",
       [](const kt::Tree& t) { fs::remove(t.Host(Only(t, "TAKEN/FILES"))); },
       "NODELIST.ZIP lies at nowhere"},
      {"a packet in the wrong box",
       [](const kt::Tree& t) {
         fs::rename(t.Host("XP/24000010.SPL/0000000A.PKT"), t.Host("XP/24370305.SPL/0000000A.PKT"));
       },
       "received MCM/IN/0000000A.PKT lies at XP/24370305.SPL"},
      {"a stranger", [](const kt::Tree& t) { t.WriteFile("XP/SPOOL/STRANGE.PKT", "?"); },
       "nobody wrote"},
  };
  ExpectEachNamed(damages, nc::SampleNetcall);
}

// With FlowPaths=Host the check reads the flow file as a Linux BSO mailer
// does: host paths, no line for the request.
TEST(CrossPointCheck, HostPathsNetcallPassesAndItsDamageIsNamed) {
  {
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    nc::HostSampleNetcall(xp);
    xp.LayOut();
    EXPECT_EQ(xp.Netcall().ExitCode, 0);
    EXPECT_EQ(xp.Check(), std::vector<std::string>{});
    EXPECT_EQ(xp.Settle(), std::vector<int>{0});
    EXPECT_EQ(xp.Check(), std::vector<std::string>{});
  }
  const Damage damages[] = {
      {"a line for the request",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.FLO",
                     t.ReadFile("MCM/OUT/09850131.FLO") + t.Host("XP/09850131.REQ").string() + "\r\n");
       },
       "flow-file line of no entry"},
      {"a copy's line in DOS's form",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.FLO", t.ReadFile("MCM/OUT/09850131.FLO") + "^" +
                                                 t.Dos("MCM/OUT") + ".\\24153012.PKT\r\n");
       },
       "no known form"},
      {"the attach twice",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.FLO", t.ReadFile("MCM/OUT/09850131.FLO") +
                                                 t.Host("XP/UPLOAD/BRIEF.TXT").string() + "\r\n");
       },
       "BRIEF.TXT 2 times"},
      {"the request twice",
       [](const kt::Tree& t) {
         t.WriteFile("MCM/OUT/09850131.REQ", t.ReadFile("MCM/OUT/09850131.REQ") + "NODELIST\r\n");
       },
       "the request in the outbound holds"},
  };
  ExpectEachNamed(damages, nc::HostSampleNetcall);
}

}  // namespace
