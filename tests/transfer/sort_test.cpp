// Inbound sorting: bundles by prefix, packets by the destination in their
// header, into the boxes' spool directories.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "support/netcall_util.h"
#include "support/strace.h"

namespace {

using nc::PhaseLines;

struct Where {
  const char* Name;     // in the inbound
  std::string Bytes;
  const char* Spool;    // the moved line's target; "" when not moved
  const char* Final;    // where it lies after the run (relative to the tree)
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Sorting, BundlesByPrefixPacketsByDestination) {
  kt::Tree tree;
  kt::Setup setup(tree);
  nc::SecondBox(setup);
  nc::BigNetBox(setup);
  // The call is for the second box, so its spool goes on to MailPath and the
  // main box's spool keeps what was sorted into it.
  setup.Command.Set("Called=", "2:2400/10");

  const Where files[] = {
      {"0985011E.MO0", "bundle main", "24370305.SPL", "XP/24370305.SPL/0985011E.MO0"},
      {"0000F001.TUA", "bundle second", "24000010.SPL", "XP/SPOOL/0000F001.TUA"},
      {"12345678.WE3", "bundle nobody's", "24370305.SPL", "XP/24370305.SPL/12345678.WE3"},
      {"1111AAAA.FR7", "bundle big", "NETZBIG.SPL", "XP/NETZBIG.SPL/1111AAAA.FR7"},
      {"0000F001.MO_", "odd last character", "", "XP/FILES/0000F001.MO_"},
      {"0000F001.MO", "no last character", "", "XP/FILES/0000F001.MO"},
      {"FILE.ZIP", "a file", "", "XP/FILES/FILE.ZIP"},
      {"0000000A.PKT", kt::BuildPacket({2, 2400, 10, 0}, 300), "24000010.SPL",
       "XP/SPOOL/0000000A.PKT"},
      {"0000000B.PKT", kt::BuildPacket({2, 2400, 10, 3}, 300), "24000010.SPL",
       "XP/SPOOL/0000000B.PKT"},
      {"0000000C.PKT", kt::BuildPacket({2, 240, 6, 0}, 300), "24370305.SPL",
       "XP/24370305.SPL/0000000C.PKT"},
      {"0000000D.PKT", kt::BuildPacket({2, 2400, 10, 0}, 40), "24370305.SPL",
       "XP/24370305.SPL/0000000D.PKT"},
      {"0000000E.PKT", kt::BuildPacket({1, 2400, 10, 0}, 300), "24370305.SPL",
       "XP/24370305.SPL/0000000E.PKT"},
      {"0000000F.PKT", kt::BuildPacket({2, 2437, 305, 12}, 58), "24370305.SPL",
       "XP/24370305.SPL/0000000F.PKT"},
  };
  for (const auto& f : files) tree.WriteFile(std::string("MCM/IN/") + f.Name, f.Bytes);
  tree.LayOut(setup);
  kt::RunResult r = tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;

  std::vector<std::string> moved, received;
  for (const auto& l : PhaseLines(tree)) (l.rfind("+ ", 0) == 0 ? moved : received).push_back(l);
  std::vector<std::string> wantMoved;
  for (const auto& f : files) {
    EXPECT_EQ(tree.ReadFile(f.Final), f.Bytes) << f.Name;
    EXPECT_FALSE(tree.Exists(std::string("MCM/IN/") + f.Name)) << f.Name;
    if (*f.Spool)
      wantMoved.push_back("+ HH:MM:SS  Moved " + tree.Dos("MCM/IN") + "\\" + f.Name + " -> " +
                          f.Spool + "\\");
  }
  EXPECT_EQ(Sorted(moved), Sorted(wantMoved));
  // The sorting comes first, all of it, then the receiving.
  auto lines = PhaseLines(tree);
  ASSERT_EQ(lines.size(), moved.size() + received.size());
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(lines[i].substr(0, 2), "+ ") << i;
  EXPECT_EQ(tree.List("MCM/IN"), std::vector<std::string>{});
}

TEST(Sorting, InboundDirectoriesInTheirOrder) {
  kt::Tree tree;
  kt::Setup setup(tree);
  setup.Ini->Add("Inbound=" + tree.Dos("MCM/IN2"));
  tree.MakeDir("MCM/IN2");
  for (const char* n : {"0985011E.SU1", "0985011E.SU2", "AAAAAAA1.PKT"})
    tree.WriteFile(std::string("MCM/IN2/") + n, kt::BuildPacket({2, 2437, 305, 0}, 200));
  for (const char* n : {"0985011E.MO1", "0985011E.MO2", "AAAAAAA2.PKT"})
    tree.WriteFile(std::string("MCM/IN/") + n, kt::BuildPacket({2, 2437, 305, 0}, 200));
  tree.LayOut(setup);
  ASSERT_EQ(tree.Run().ExitCode, 0);
  auto lines = PhaseLines(tree);
  ASSERT_GE(lines.size(), 6u);
  const std::string first = "+ HH:MM:SS  Moved " + tree.Dos("MCM/IN") + "\\";
  const std::string second = "+ HH:MM:SS  Moved " + tree.Dos("MCM/IN2") + "\\";
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].rfind(first, 0), 0u) << lines[i];
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(lines[i].rfind(second, 0), 0u) << lines[i];
}

// Spool directories of boxes that are not called fill up over several runs
// and bundle names repeat week after week: what waits there is kept, the
// newcomer takes the next free name, and the moved line names that file.
TEST(Sorting, NamesTakenInASpoolDirectoryAreNotReplaced) {
  kt::Tree tree;
  kt::Setup setup(tree);
  nc::SecondBox(setup);
  tree.WriteFile("XP/24000010.SPL/0000F001.TUA", "last week");
  tree.WriteFile("XP/24000010.SPL/0000F001.TUB", "the week before");
  tree.WriteFile("XP/24000010.SPL/0000F001.TH9", "older");
  tree.WriteFile("XP/24000010.SPL/1D3F22A1.PKT", "older packet");
  const std::string pkt = kt::BuildPacket({2, 2400, 10, 0}, 400);
  tree.WriteFile("MCM/IN/0000F001.TUA", "this week");
  tree.WriteFile("MCM/IN/0000F001.TH9", "thursday");
  tree.WriteFile("MCM/IN/1D3F22A1.PKT", pkt);
  tree.LayOut(setup);
  ASSERT_EQ(tree.Run().ExitCode, 0);

  EXPECT_EQ(nc::Contents(tree, "XP/24000010.SPL"),
            (std::vector<std::pair<std::string, std::string>>{
                {"0000F001.TH0", "thursday"},
                {"0000F001.TH9", "older"},
                {"0000F001.TUA", "last week"},
                {"0000F001.TUB", "the week before"},
                {"0000F001.TUC", "this week"},
                {"1D3F22A1.PKT", "older packet"},
                {"1D3F22A2.PKT", pkt},
            }));
  const std::string in = tree.Dos("MCM/IN") + "\\";
  EXPECT_EQ(Sorted(PhaseLines(tree)),
            Sorted({
                "+ HH:MM:SS  Moved " + in + "0000F001.TUA -> 24000010.SPL\\0000F001.TUC",
                "+ HH:MM:SS  Moved " + in + "0000F001.TH9 -> 24000010.SPL\\0000F001.TH0",
                "+ HH:MM:SS  Moved " + in + "1D3F22A1.PKT -> 24000010.SPL\\1D3F22A2.PKT",
            }));
}

TEST(Sorting, NoFreeBundleNameEndsWithError10) {
  kt::Tree tree;
  kt::Setup setup(tree);
  nc::SecondBox(setup);
  for (char c = 'A'; c <= 'Z'; ++c)
    tree.WriteFile(std::string("XP/24000010.SPL/0000F001.TU") + c, "old");
  tree.WriteFile("MCM/IN/0000F001.TUA", "new");
  tree.LayOut(setup);
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(tree.ReadFile("MCM/IN/0000F001.TUA"), "new");
  EXPECT_EQ(tree.ReadFile("XP/24000010.SPL/0000F001.TUA"), "old");
  EXPECT_EQ(PhaseLines(tree), (std::vector<std::string>{"$ errorlevel 1"}));
}

// A spool directory that has kept many weeks of bundles: finding free names
// takes many existence tests, and the sorting must still see every file of
// the inbound, not only those before the tests crowded out its search.
TEST(Sorting, ManyNamesTakenInASpoolDirectoryStopNothing) {
  kt::Tree tree;
  kt::Setup setup(tree);
  nc::SecondBox(setup);
  for (const char* day : {"MO", "TU", "WE"})
    for (char c = 'A'; c <= 'Y'; ++c)
      tree.WriteFile(std::string("XP/24000010.SPL/0000F001.") + day + c, "old");
  for (const char* day : {"MO", "TU", "WE"})
    tree.WriteFile(std::string("MCM/IN/0000F001.") + day + "A", std::string("new ") + day);
  const std::string pkt = kt::BuildPacket({2, 2437, 305, 0}, 300);
  tree.WriteFile("MCM/IN/ZZZZ0001.PKT", pkt);
  tree.LayOut(setup);
  kt::RunResult r = tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;
  for (const char* day : {"MO", "TU", "WE"})
    EXPECT_EQ(tree.ReadFile(std::string("XP/24000010.SPL/0000F001.") + day + "Z"), std::string("new ") + day);
  // The packet for the called box is mail: it goes to MailPath, not InPath.
  EXPECT_EQ(tree.ReadFile("XP/SPOOL/ZZZZ0001.PKT"), pkt);
  EXPECT_EQ(tree.List("XP/FILES"), std::vector<std::string>{});
  EXPECT_EQ(tree.List("MCM/IN"), std::vector<std::string>{});
}

// The sorter takes a packet's header from the first read of its move's
// copy, on the same handle: every inbound file is opened once, a packet
// too short for a header as well.
TEST(Sorting, EachInboundFileIsOpenedOnce) {
  const std::string strace = kt::StraceProgram();
  REQUIRE_STRACE(strace);
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  nc::SampleNetcall(xp);
  xp.Receive("MCM/IN/0000000C.PKT", "too short", {"XP/SPOOL", "TAKEN/SPOOL"});
  xp.LayOut();
  kt::ScratchFile trace;
  kt::RunOptions options;
  options.Wrapper = {strace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-s", "200", "-o", trace.Path};
  kt::RunResult r = xp.Netcall(options);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const char* const names[] = {"0000000A.PKT", "0000000B.PKT", "0000000C.PKT",
                               "0985011E.MO1", "0000F001.TUA", "NODELIST.ZIP"};
  std::map<std::string, int> opens;
  std::ifstream in(trace.Path);
  for (std::string line; std::getline(in, line);)
    for (const char* name : names)
      if (line.find("/MCM/IN/" + std::string(name) + "\"") != std::string::npos) ++opens[name];
  for (const char* name : names) EXPECT_EQ(opens[name], 1) << name;
}

// An Inbound= that leads to no directory would leave the mail McMail puts
// there to lie unseen: standard error names its KOPPEL.INI line, once, and
// the run goes on as before with the inbounds there are.
TEST(Sorting, AnInboundThatIsNoDirectoryIsNamed) {
  struct Case {
    const char* Label;
    std::vector<std::string> Inbounds;  // relative to the tree, in this order
    std::vector<size_t> Missing;        // which of them the warnings name
  };
  const Case cases[] = {
      {"misspelled", {"MCM/INBUND"}, {0}},
      {"the second of two, below a directory that is not there", {"MCM/IN", "MCM/NOPE/IN"}, {1}},
      {"a file", {"MCM/IN/README.TXT"}, {0}},
      {"two of three", {"MCM/IN1", "MCM/IN", "MCM/IN2"}, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    kt::Tree tree;
    kt::Setup setup(tree);
    setup.Ini->Remove("Inbound=");
    std::vector<size_t> lineOf;
    for (const std::string& in : c.Inbounds) {
      setup.Ini->Add("Inbound=" + tree.Dos(in));
      lineOf.push_back(setup.Ini->Lines.size());
    }
    tree.WriteFile("MCM/IN/README.TXT", "not mail");
    tree.WriteFile("MCM/IN/0000000B.PKT", kt::BuildPacket({2, 2437, 305, 0}, 300));
    tree.LayOut(setup);
    kt::RunResult r = tree.Run();
    EXPECT_EQ(r.ExitCode, 0);
    std::string warnings;
    for (size_t i : c.Missing)
      warnings += "koppel: warning: KOPPEL.INI, line " + std::to_string(lineOf[i]) + ": Inbound=" +
                  tree.Dos(c.Inbounds[i]) + ": no such directory, no mail is taken up from there\n";
    EXPECT_EQ(r.Stderr, warnings);
    // What the inbounds there are held is taken up as ever.
    const bool served =
        std::find(c.Inbounds.begin(), c.Inbounds.end(), "MCM/IN") != c.Inbounds.end();
    EXPECT_EQ(tree.Exists("XP/SPOOL/0000000B.PKT"), served);
    EXPECT_EQ(tree.Exists("XP/FILES/README.TXT"), served);
  }
}

}  // namespace
