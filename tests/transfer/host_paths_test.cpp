// Sending with FlowPaths=Host: the flow file names every file by its host
// path, as a Linux BSO mailer reads it, and the outbound's new names are
// spelled as such a mailer looks for them. The log stays as it is.
#include <algorithm>

#include "support/netcall_util.h"

namespace {

using nc::PhaseLines;

// 2:240/3002 is 00F0/0BBA: hex letters in the node's name.
const kt::PacketAddress Uplink{2, 240, 3002, 0};

// An outbound and CrossPoint's files on mixed-case host paths, named in
// KOPPEL.INI and the command file in DOS's upper case.
struct HostTree {
  kt::Tree tree;
  kt::Setup setup{tree};
  explicit HostTree(const char* flowPaths = "Host") {
    tree.MakeDir("Fido/OutBound");
    tree.MakeDir("Fido/InBound");
    setup.Ini->Set("Outbound=", tree.Dos("FIDO/OUTBOUND"));
    setup.Ini->Set("Inbound=", tree.Dos("FIDO/INBOUND"));
    if (flowPaths) setup.Ini->Add(std::string("FlowPaths=") + flowPaths);
    setup.Command.Set("Called=", "2:240/3002");
  }
  std::string Host(const std::string& rel) const { return tree.Host(rel).string(); }
  void Send(const std::string& entry) { setup.Command.Add("Send=" + entry); }
  void File(const std::string& rel, const std::string& bytes) { tree.WriteFile(rel, bytes); }
};

TEST(HostFlowPaths, EveryKindOfEntryByItsHostPath) {
  HostTree t;
  const std::string pkt = kt::BuildPacket(Uplink, 1200);
  const std::string bundle = nc::Bytes(5000, 'B');
  const std::string letters = nc::Bytes(4000, 'L');
  const std::string request = "NODELIST\r\nFILES\r\n";
  const std::string attach = nc::Bytes(3000, 'A');
  t.File("XP/24153012.PKT", pkt);
  t.File("XP/449BFEDB.TH1", bundle);
  t.File("XP/449BFEDB.THA", letters);
  t.File("XP/00F00BBA.REQ", request);
  t.File("XP/Upload/Brief an Alle.txt", attach);
  for (const char* e : {"24153012.PKT", "449BFEDB.TH1", "449BFEDB.THA", "00F00BBA.REQ"}) t.Send(e);
  t.Send(t.tree.Dos("XP/UPLOAD/BRIEFA~1.TXT"));
  t.tree.LayOut(t.setup);

  kt::RunResult r = t.tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;

  // Copies by "^" and their host paths, the rest where it lies; no line
  // for the request, which lies in the outbound under the node's name.
  const std::string out = t.Host("Fido/OutBound");
  EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/00f00bba.clo"),
            nc::CrLf({"^" + out + "/24153012.PKT", "^" + out + "/449BFEDB.TH1",
                      t.Host("XP/449BFEDB.THA"), t.Host("XP/Upload/Brief an Alle.txt")}));
  EXPECT_EQ(t.tree.List("Fido/OutBound"),
            (std::vector<std::string>{"00f00bba.clo", "00f00bba.req", "24153012.PKT",
                                      "449BFEDB.TH1"}));
  EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/24153012.PKT"), pkt);
  EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/449BFEDB.TH1"), bundle);
  EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/00f00bba.req"), request);
  // The log keeps CrossPoint's names, one line an entry.
  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{
                                    "* HH:MM:SS  Sent 24153012.PKT; 1200b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449BFEDB.TH1; 5000b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449BFEDB.THA; 4000b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 00F00BBA.REQ; 17b, Ss, Rcps",
                                    "* HH:MM:SS  Sent BRIEFA~1.TXT; 3000b, Ss, Rcps",
                                }));
}

// FlowPaths=DOS, or no line, keeps every line as McMail reads it, on the
// same tree.
TEST(HostFlowPaths, DosOrNoLineKeepsTheLinesAsMcMailReadsThem) {
  for (const char* mode : {"DOS", static_cast<const char*>(nullptr)}) {
    HostTree t(mode);
    t.File("XP/24153012.PKT", kt::BuildPacket(Uplink, 500));
    t.File("XP/00F00BBA.REQ", "FILES\r\n");
    t.File("XP/Upload/BRIEF.TXT", "attach");
    for (const char* e : {"24153012.PKT", "00F00BBA.REQ"}) t.Send(e);
    t.Send(t.tree.Dos("XP/UPLOAD/BRIEF.TXT"));
    t.tree.LayOut(t.setup);
    ASSERT_EQ(t.tree.Run().ExitCode, 0) << (mode ? mode : "no line");
    const std::string out = t.tree.Dos("FIDO/OUTBOUND") + ".";
    EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/00F00BBA.CLO"),
              nc::CrLf({"^" + out + "\\24153012.PKT", "00F00BBA.REQ", t.tree.Dos("XP/UPLOAD/BRIEF.TXT")}))
        << (mode ? mode : "no line");
    EXPECT_EQ(t.tree.List("Fido/OutBound"),
              (std::vector<std::string>{"00F00BBA.CLO", "00F00BBA.REQ", "24153012.PKT"}))
        << (mode ? mode : "no line");
  }
}

// Points and other zones: the directories a Linux BSO mailer opens by
// their exact names, the zone's beside the outbound as the host spells it.
TEST(HostFlowPaths, PointsAndZonesInTheMailersSpelling) {
  const struct {
    const char* Called;
    const char* Flavour;
    const char* Dir;   // host side
    const char* Flow;  // host side
  } cases[] = {
      {"2:240/3002.7", "", "Fido/OutBound/00f00bba.pnt", "Fido/OutBound/00f00bba.pnt/00000007.clo"},
      {"2:240/3002.171", "Immediate", "Fido/OutBound/00f00bba.pnt",
       "Fido/OutBound/00f00bba.pnt/000000ab.ilo"},
      {"10:2748/3002", "F", "Fido/OutBound.00a", "Fido/OutBound.00a/0abc0bba.flo"},
      {"10:240/3002.12", "", "Fido/OutBound.00a/00f00bba.pnt",
       "Fido/OutBound.00a/00f00bba.pnt/0000000c.clo"},
  };
  for (const auto& c : cases) {
    HostTree t;
    t.setup.Command.Set("Called=", c.Called);
    if (*c.Flavour) t.setup.Ini->Add(std::string("CrashFlavour=") + c.Flavour);
    const std::string pkt = kt::BuildPacket(Uplink, 500);
    t.File("XP/24153012.PKT", pkt);
    t.File("XP/00F00BBA.REQ", "FILES\r\n");
    t.Send("24153012.PKT");
    t.Send("00F00BBA.REQ");
    t.tree.LayOut(t.setup);
    ASSERT_EQ(t.tree.Run().ExitCode, 0) << c.Called;
    const std::string flow = c.Flow;
    const std::string flowName = flow.substr(flow.rfind('/') + 1);
    const std::string req = flowName.substr(0, flowName.find('.')) + ".req";
    EXPECT_EQ(t.tree.List(c.Dir), (std::vector<std::string>{flowName, req, "24153012.PKT"}))
        << c.Called;
    EXPECT_EQ(t.tree.ReadFile(flow), "^" + t.Host(c.Dir) + "/24153012.PKT\r\n") << c.Called;
    EXPECT_EQ(t.tree.ReadFile(std::string(c.Dir) + "/" + req), "FILES\r\n") << c.Called;
  }
}

// What the outbound holds already keeps its name: a flow file or request
// of McMail's spelling gets the lines, a lower kind is taken over under the
// mailer's spelling.
TEST(HostFlowPaths, WhatIsThereAlreadyIsExtendedUnderItsOwnName) {
  HostTree t;
  t.setup.Ini->Add("CrashFlavour=Crash");
  t.File("Fido/OutBound/00F00BBA.REQ", "FILES\r\n");
  t.File("Fido/OutBound/00F00BBA.FLO", "old FLO\r\n");
  t.File("XP/24153012.PKT", kt::BuildPacket(Uplink, 500));
  t.File("XP/00F00BBA.REQ", "NODELIST\r\n");
  t.Send("24153012.PKT");
  t.Send("00F00BBA.REQ");
  t.tree.LayOut(t.setup);
  ASSERT_EQ(t.tree.Run().ExitCode, 0);
  EXPECT_EQ(t.tree.List("Fido/OutBound"),
            (std::vector<std::string>{"00F00BBA.REQ", "00f00bba.clo", "24153012.PKT"}));
  EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/00f00bba.clo"),
            "old FLO\r\n^" + t.Host("Fido/OutBound") + "/24153012.PKT\r\n");
  EXPECT_EQ(t.tree.ReadFile("Fido/OutBound/00F00BBA.REQ"), "FILES\r\nNODELIST\r\n");
}

// A host path that does not fit a line (255 characters) fails its entry
// as "Error copying", never a cut path; the hand-over is taken back.
TEST(HostFlowPaths, AHostPathTooLongForALineFailsItsEntry) {
  HostTree t;
  // DOS sees the folder by its alias; its host path is long.
  const std::string longDir = "XP/" + std::string(240, 'D');
  t.File(longDir + "/BRIEF.TXT", "attach");
  t.File("XP/24153012.PKT", kt::BuildPacket(Uplink, 500));
  t.Send("24153012.PKT");
  t.Send(t.tree.Dos("XP/DDDDDD~1/BRIEF.TXT"));
  t.tree.LayOut(t.setup);
  kt::RunResult r = t.tree.Run();
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  const auto lines = PhaseLines(t.tree);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "$ HH:MM:SS  Error copying, skipping BRIEF.TXT"),
            lines.end())
      << ::testing::PrintToString(lines);
  // Taken back: no copy, no line, no flow file.
  EXPECT_EQ(t.tree.List("Fido/OutBound"), std::vector<std::string>{});
  EXPECT_EQ(t.tree.ReadFile(longDir + "/BRIEF.TXT"), "attach");
}

// An outbound whose host path leaves no room for a copy's line: every
// copy fails, and nothing is handed over.
TEST(HostFlowPaths, AnOutboundTooLongForItsLinesFailsTheCopies) {
  kt::Tree tree;
  kt::Setup setup(tree);
  const std::string outRel = std::string(250, 'O');
  tree.MakeDir(outRel);
  tree.MakeDir("Fido/InBound");
  setup.Ini->Set("Outbound=", tree.Dos("OOOOOO~1"));
  setup.Ini->Set("Inbound=", tree.Dos("FIDO/INBOUND"));
  setup.Ini->Add("FlowPaths=Host");
  setup.Command.Set("Called=", "2:240/3002");
  tree.WriteFile("XP/24153012.PKT", kt::BuildPacket(Uplink, 500));
  setup.Command.Add("Send=24153012.PKT");
  tree.LayOut(setup);
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  const auto lines = PhaseLines(tree);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "$ HH:MM:SS  Error copying, skipping 24153012.PKT"),
            lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(tree.List(outRel), std::vector<std::string>{});
}

}  // namespace
