// Sending: what CrossPoint lists reaches McMail's outbound and flow file.
#include <algorithm>
#include <sys/stat.h>

#include "support/netcall_util.h"

namespace {

using nc::Mask;
using nc::PhaseLines;

const kt::PacketAddress Boss{2, 2437, 305, 0};

struct SendTree {
  kt::Tree tree;
  kt::Setup setup{tree};
  std::string Out() const { return tree.Dos("MCM/OUT") + "."; }  // main zone
  void Send(const std::string& entry) { setup.Command.Add("Send=" + entry); }
  void File(const std::string& rel, const std::string& bytes) { tree.WriteFile(rel, bytes); }
};

TEST(Sending, EveryKindOfEntry) {
  SendTree t;
  const std::string pkt = kt::BuildPacket(Boss, 1200);
  const std::string empty = kt::BuildPacket(Boss, 60);
  const std::string pkt61 = kt::BuildPacket(Boss, 61);
  const std::string bundle = nc::Bytes(5000, 'B');
  const std::string request = "NODELIST\r\nFILES\r\n";
  const std::string attach = nc::Bytes(3000, 'A');
  t.File("XP/24153012.PKT", pkt);
  t.File("XP/24153013.PKT", empty);
  t.File("XP/24153014.PKT", pkt61);
  t.File("XP/449BFEDB.TH1", bundle);
  t.File("XP/449BFEDB.THA", bundle);
  t.File("XP/09850131.REQ", request);
  t.File("XP/UPLOAD/BRIEF.TXT", attach);
  for (const char* e : {"24153012.PKT", "24153013.PKT", "24153014.PKT", "449BFEDB.TH1",
                        "449BFEDB.THA", "09850131.REQ"})
    t.Send(e);
  t.Send(t.tree.Dos("XP/UPLOAD/BRIEF.TXT"));
  t.tree.LayOut(t.setup);

  kt::RunResult r = t.tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;

  // CrossPoint's "Y" reads as false: digit bundles are copied, letter
  // bundles entered by their path.
  const std::string out = t.Out();
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"),
            nc::CrLf({"^" + out + "\\24153012.PKT", "^" + out + "\\24153014.PKT",
                      "^" + out + "\\449BFEDB.TH1", "449BFEDB.THA", "09850131.REQ",
                      t.tree.Dos("XP/UPLOAD/BRIEF.TXT")}));
  EXPECT_EQ(t.tree.List("MCM/OUT"),
            (std::vector<std::string>{"09850131.FLO", "09850131.REQ", "24153012.PKT",
                                      "24153014.PKT", "449BFEDB.TH1"}));
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/24153012.PKT"), pkt);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/24153014.PKT"), pkt61);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/449BFEDB.TH1"), bundle);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.REQ"), request);

  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{
                                    "* HH:MM:SS  Sent 24153012.PKT; 1200b, Ss, Rcps",
                                    "$ HH:MM:SS  Empty PKT, skipping 24153013.PKT",
                                    "* HH:MM:SS  Sent 24153013.PKT; 60b, 0s, 0 cps",
                                    "* HH:MM:SS  Sent 24153014.PKT; 61b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449BFEDB.TH1; 5000b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449BFEDB.THA; 5000b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 09850131.REQ; 17b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 09850131.REQ; 17b, Ss, Rcps",
                                    "* HH:MM:SS  Sent BRIEF.TXT; 3000b, Ss, Rcps",
                                }));
  // What CrossPoint listed is only read.
  EXPECT_EQ(t.tree.ReadFile("XP/24153012.PKT"), pkt);
  EXPECT_EQ(t.tree.ReadFile("XP/24153013.PKT"), empty);
  EXPECT_EQ(t.tree.ReadFile("XP/09850131.REQ"), request);
  EXPECT_EQ(t.tree.ReadFile("XP/UPLOAD/BRIEF.TXT"), attach);
}

TEST(Sending, ExtendedNamesCopyLetterBundles) {
  SendTree t;
  t.setup.Command.Set("ExtendedFilenames=", "JA");
  t.File("XP/0000FFFE.MO1", "digit");
  t.File("XP/0000FFFE.MOA", "letter");
  t.Send("0000FFFE.MO1");
  t.Send("0000FFFE.MOA");
  t.tree.LayOut(t.setup);
  ASSERT_EQ(t.tree.Run().ExitCode, 0);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"),
            nc::CrLf({"0000FFFE.MO1", "^" + t.Out() + "\\0000FFFE.MOA"}));
  EXPECT_FALSE(t.tree.Exists("MCM/OUT/0000FFFE.MO1"));
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/0000FFFE.MOA"), "letter");
}

// The kinds are told by the endings as CrossPoint writes them, in upper
// case: an entry written in lower case is sent from where it lies.
TEST(Sending, EndingsAreComparedAsWritten) {
  SendTree t;
  t.File("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  t.File("XP/449BFEDB.TH1", "bundle");
  t.File("XP/09850131.REQ", "NODELIST\r\n");
  for (const char* e : {"24153012.pkt", "449bfedb.th1", "09850131.req"}) t.Send(e);
  t.tree.LayOut(t.setup);
  ASSERT_EQ(t.tree.Run().ExitCode, 0);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"),
            nc::CrLf({"24153012.pkt", "449bfedb.th1", "09850131.req"}));
  EXPECT_EQ(t.tree.List("MCM/OUT"), std::vector<std::string>{"09850131.FLO"});
  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{
                                    "* HH:MM:SS  Sent 24153012.pkt; 500b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449bfedb.th1; 6b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 09850131.req; 10b, Ss, Rcps",
                                }));
}

TEST(Sending, RequestAlreadyInTheOutboundIsExtended) {
  SendTree t;
  t.File("MCM/OUT/09850131.REQ", "FILES\r\n");
  t.File("XP/09850131.REQ", "NODELIST\r\nALLFILES\r\n");  // 20 bytes
  t.Send("09850131.REQ");
  t.tree.LayOut(t.setup);
  ASSERT_EQ(t.tree.Run().ExitCode, 0);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.REQ"), "FILES\r\nNODELIST\r\nALLFILES\r\n");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"), nc::CrLf({"09850131.REQ"}));
  EXPECT_EQ(PhaseLines(t.tree),
            (std::vector<std::string>{"* HH:MM:SS  Sent 09850131.REQ; 20b, Ss, Rcps"}));
}

// Flow files by kind. The called address 2:2437/306 is no box's, so the
// flavour is the one KOPPEL.INI asks for; 2:2437/305 is the box's, "FLO".
struct FlowCase {
  const char* Label;
  const char* Called;
  const char* Flavour;                 // CrashFlavour= value, "" for none
  std::vector<std::string> Existing;   // flow files before the run
  std::vector<std::string> After;      // the outbound afterwards, without the packet
  const char* Chosen;                  // the flow file that gets the line
  const char* ChosenBefore;            // its lines before the line of this run
};

TEST(Sending, FlowFileKinds) {
  const FlowCase cases[] = {
      {"plain CLO", "2:2437/306", "", {}, {"09850132.CLO"}, "09850132.CLO", ""},
      {"ILO wins over CLO", "2:2437/306", "", {"09850132.ILO"}, {"09850132.ILO"}, "09850132.ILO",
       "old ILO\r\n"},
      {"FLO renamed to CLO", "2:2437/306", "Crash", {"09850132.FLO"}, {"09850132.CLO"},
       "09850132.CLO", "old FLO\r\n"},
      {"FLO kept beside CLO", "2:2437/306", "", {"09850132.FLO", "09850132.CLO"},
       {"09850132.CLO", "09850132.FLO"}, "09850132.CLO", "old CLO\r\n"},
      {"box called: CLO over FLO", "2:2437/305", "Immediate", {"09850131.CLO"}, {"09850131.CLO"},
       "09850131.CLO", "old CLO\r\n"},
      {"box called: ILO over CLO", "2:2437/305", "", {"09850131.CLO", "09850131.ILO"},
       {"09850131.CLO", "09850131.ILO"}, "09850131.ILO", "old ILO\r\n"},
      {"ILO takes FLO, CLO stays", "2:2437/306", "Immediate", {"09850132.FLO", "09850132.CLO"},
       {"09850132.CLO", "09850132.ILO"}, "09850132.ILO", "old FLO\r\n"},
      {"ILO takes CLO", "2:2437/306", "i", {"09850132.CLO"}, {"09850132.ILO"}, "09850132.ILO",
       "old CLO\r\n"},
  };
  for (const auto& c : cases) {
    SendTree t;
    t.setup.Command.Set("Called=", c.Called);
    if (*c.Flavour) t.setup.Ini->Add(std::string("CrashFlavour=") + c.Flavour);
    for (const auto& f : c.Existing) t.File("MCM/OUT/" + f, "old " + f.substr(9) + "\r\n");
    t.File("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    t.Send("24153012.PKT");
    t.tree.LayOut(t.setup);
    ASSERT_EQ(t.tree.Run().ExitCode, 0) << c.Label;
    std::vector<std::string> after = c.After;
    after.push_back("24153012.PKT");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(t.tree.List("MCM/OUT"), after) << c.Label;
    EXPECT_EQ(t.tree.ReadFile(std::string("MCM/OUT/") + c.Chosen),
              std::string(c.ChosenBefore) + "^" + t.Out() + "\\24153012.PKT\r\n")
        << c.Label;
  }
}

struct AddressCase {
  const char* Called;
  const char* Dir;   // outbound directory, host side
  const char* Flow;  // flow file, host side
  const char* Line;  // its line, after the outbound's DOS name
};

TEST(Sending, OutboundOfPointsAndOtherZones) {
  const AddressCase cases[] = {
      {"2:2437/305.12", "MCM/OUT/09850131.PNT", "MCM/OUT/09850131.PNT/0000000C.CLO",
       ".\\09850131.PNT\\24153012.PKT"},
      {"1:105/42", "MCM/OUT.001", "MCM/OUT.001/0069002A.CLO", ".001\\24153012.PKT"},
  };
  for (const auto& c : cases) {
    SendTree t;
    t.setup.Command.Set("Called=", c.Called);
    const std::string pkt = kt::BuildPacket(Boss, 500);
    t.File("XP/24153012.PKT", pkt);
    t.Send("24153012.PKT");
    t.tree.LayOut(t.setup);
    ASSERT_EQ(t.tree.Run().ExitCode, 0) << c.Called;
    EXPECT_EQ(t.tree.ReadFile(std::string(c.Dir) + "/24153012.PKT"), pkt) << c.Called;
    EXPECT_EQ(t.tree.ReadFile(c.Flow), "^" + t.tree.Dos("MCM/OUT") + c.Line + "\r\n") << c.Called;
  }
}

TEST(Sending, OutboundThatCannotBeMadeEndsWithError31) {
  SendTree t;
  t.setup.Ini->Set("Outbound=", t.tree.Dos("NONE/OUT"));
  t.setup.Command.Set("Called=", "1:105/42");
  t.File("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  t.Send("24153012.PKT");
  t.tree.LayOut(t.setup);
  kt::RunResult r = t.tree.Run();
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{"$ errorlevel 3"}));
  EXPECT_FALSE(t.tree.Exists("NONE"));
}

// Mail McMail has not sent yet is never replaced: the newcomer takes the
// next free name, the flow file names that name, the log CrossPoint's.
TEST(Sending, NamesTakenInTheOutboundAreNotReplaced) {
  SendTree t;
  t.File("MCM/OUT/0001A2B3.PKT", "unsent packet");
  t.File("MCM/OUT/0001A2B4.PKT", "another unsent packet");
  t.File("MCM/OUT/449BFEDB.TH1", "unsent bundle");
  t.File("MCM/OUT/09850131.FLO", "^" + t.Out() + "\\0001A2B3.PKT\r\n");
  const std::string pkt = kt::BuildPacket(Boss, 700);
  t.File("XP/0001A2B3.PKT", pkt);
  t.File("XP/449BFEDB.TH1", "new bundle");
  t.Send("0001A2B3.PKT");
  t.Send("449BFEDB.TH1");
  t.tree.LayOut(t.setup);
  ASSERT_EQ(t.tree.Run().ExitCode, 0);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/0001A2B3.PKT"), "unsent packet");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/0001A2B4.PKT"), "another unsent packet");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/0001A2B5.PKT"), pkt);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/449BFEDB.TH1"), "unsent bundle");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/449BFEDB.TH2"), "new bundle");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"),
            nc::CrLf({"^" + t.Out() + "\\0001A2B3.PKT", "^" + t.Out() + "\\0001A2B5.PKT",
                      "^" + t.Out() + "\\449BFEDB.TH2"}));
  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{
                                    "* HH:MM:SS  Sent 0001A2B3.PKT; 700b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449BFEDB.TH1; 10b, Ss, Rcps",
                                }));
}

TEST(Sending, NoFreeBundleNameFailsTheEntry) {
  SendTree t;
  for (char c = '0'; c <= '9'; ++c) t.File(std::string("MCM/OUT/449BFEDB.TH") + c, "old");
  t.File("XP/449BFEDB.TH1", "new bundle");
  t.Send("449BFEDB.TH1");
  t.tree.LayOut(t.setup);
  EXPECT_EQ(t.tree.Run().ExitCode, 2);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/449BFEDB.TH1"), "old");
  EXPECT_FALSE(t.tree.Exists("MCM/OUT/09850131.FLO"));
  EXPECT_EQ(PhaseLines(t.tree),
            (std::vector<std::string>{"$ HH:MM:SS  Error copying, skipping 449BFEDB.TH1",
                                      "$ HH:MM:SS  hand-over taken back, nothing sent"}));
}

// An entry that could not be handed over ends the run with exit code 2:
// CrossPoint keeps all its messages as unsent and lists them again, so the
// run takes back everything it handed over, the good packet too, and says
// so in the log; the run itself completes.
struct FailCase {
  const char* Label;
  const char* Entry;
  bool Present;   // false: the file does not exist
  bool ReadOnly;  // the source cannot be opened for copying
  int Exit;
  std::vector<std::string> Lines;
  std::string Flow;
};

TEST(Sending, FailedHandOverEndsWithExitCode2) {
  const FailCase cases[] = {
      {"missing packet", "24153012.PKT", false, false, 2,
       {"$ HH:MM:SS  File not found, skipping 24153012.PKT"}, ""},
      {"missing bundle", "449BFEDB.TH1", false, false, 2,
       {"$ HH:MM:SS  File not found, skipping 449BFEDB.TH1"}, ""},
      {"missing request", "09850131.REQ", false, false, 2,
       {"$ HH:MM:SS  File not found, skipping 09850131.REQ"}, ""},
      {"missing attach", "UPLOAD\\BRIEF.TXT", false, false, 2,
       {"$ HH:MM:SS  File not found, skipping BRIEF.TXT"}, ""},
      {"packet not readable", "24153012.PKT", true, true, 2,
       {"$ HH:MM:SS  Error copying, skipping 24153012.PKT"}, ""},
      {"bundle not readable", "449BFEDB.TH1", true, true, 2,
       {"$ HH:MM:SS  Error copying, skipping 449BFEDB.TH1"}, ""},
      {"request not readable", "09850131.REQ", true, true, 2,
       {"$ HH:MM:SS  File not found, skipping 09850131.REQ",
        "* HH:MM:SS  Sent 09850131.REQ; 500b, Ss, Rcps"},
       "09850131.REQ\r\n"},
      {"empty packet is no failure", "24153013.PKT", true, false, 0,
       {"$ HH:MM:SS  Empty PKT, skipping 24153013.PKT",
        "* HH:MM:SS  Sent 24153013.PKT; 40b, 0s, 0 cps"},
       ""},
  };
  for (const auto& c : cases) {
    SendTree t;
    std::string rel = std::string("XP/") + c.Entry;
    for (auto& ch : rel)
      if (ch == '\\') ch = '/';
    size_t size = std::string(c.Entry).find("24153013") == 0 ? 40 : 500;
    if (c.Present) t.File(rel, kt::BuildPacket(Boss, size));
    if (c.ReadOnly) chmod(t.tree.Host(rel).c_str(), 0444);
    // A good packet after it still goes out.
    t.File("XP/24153099.PKT", kt::BuildPacket(Boss, 300));
    t.Send(c.Entry);
    t.Send("24153099.PKT");
    t.tree.LayOut(t.setup);
    kt::RunResult r = t.tree.Run();
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Label;
    std::vector<std::string> lines = c.Lines;
    lines.push_back("* HH:MM:SS  Sent 24153099.PKT; 300b, Ss, Rcps");
    if (c.Exit == 2) lines.push_back("$ HH:MM:SS  hand-over taken back, nothing sent");
    EXPECT_EQ(PhaseLines(t.tree), lines) << c.Label;
    if (c.Exit == 2) {
      // Taken back: no copy, no flow file, nothing half-copied.
      EXPECT_EQ(t.tree.List("MCM/OUT"), std::vector<std::string>{}) << c.Label;
    } else {
      EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"),
                c.Flow + "^" + t.Out() + "\\24153099.PKT\r\n")
          << c.Label;
      std::vector<std::string> expected = {"09850131.FLO", "24153099.PKT"};
      EXPECT_EQ(t.tree.List("MCM/OUT"), expected) << c.Label;
    }
    EXPECT_TRUE(t.tree.ReadFile("XP/24153099.PKT").size() == 300) << c.Label;
    auto all = t.tree.LogLines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(Mask(all.back()), "- HH:MM:SS  exiting") << c.Label;
  }
}

TEST(Sending, EmptySendListStillPreparesTheOutbound) {
  SendTree t;
  t.setup.Command.Set("Called=", "2:2437/306.1");
  t.File("MCM/OUT/09850132.PNT/00000001.FLO", "old\r\n");
  t.tree.LayOut(t.setup);
  ASSERT_EQ(t.tree.Run().ExitCode, 0);
  EXPECT_EQ(t.tree.List("MCM/OUT/09850132.PNT"), (std::vector<std::string>{"00000001.CLO"}));
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850132.PNT/00000001.CLO"), "old\r\n");
  EXPECT_TRUE(PhaseLines(t.tree).empty());
}

}  // namespace

namespace {

// Entries that name no file DOS can read, and patterns, which CrossPoint
// never lists: "File not found", the whole hand-over taken back, and a
// warning on standard error that names the entry and why; a file that is
// simply missing is named without a rule. A good packet is listed first.
TEST(Sending, EntriesThatNameNoFileAreNotFoundAndStandardErrorSaysWhy) {
  struct Case {
    const char* Label;
    const char* Entry;
    const char* Logged;  // the name the log line gives
    void (*Make)(const kt::Tree&);
    const char* Why;  // "": no rule, the file is missing
  };
  const Case cases[] = {
      {"a pattern matching the packet before", "*.PKT", "*.PKT", nullptr,
       "an entry names one file, \"*\" and \"?\" are no names"},
      {"a question mark", "2415301?.PKT", "2415301?.PKT", nullptr,
       "an entry names one file, \"*\" and \"?\" are no names"},
      {"a pipe", "PIPE.PKT", "PIPE.PKT",
       [](const kt::Tree& t) { ASSERT_EQ(mkfifo(t.Host("XP/PIPE.PKT").c_str(), 0644), 0); },
       "no file DOS can read"},
      {"a link that leads nowhere", "DEAD.TH1", "DEAD.TH1",
       [](const kt::Tree& t) { ASSERT_EQ(symlink("/nowhere/at/all", t.Host("XP/DEAD.TH1").c_str()), 0); },
       "no file DOS can read"},
      {"a directory", "DIR.REQ", "DIR.REQ", [](const kt::Tree& t) { t.MakeDir("XP/DIR.REQ"); },
       "no file DOS can read"},
      {"a file of 2 GiB", "HUGE.PKT", "HUGE.PKT",
       [](const kt::Tree& t) {
         t.WriteFile("XP/HUGE.PKT", "");
         ASSERT_EQ(truncate(t.Host("XP/HUGE.PKT").c_str(), 1LL << 31), 0);  // sparse
       },
       "no file DOS can read"},
      {"a missing file", "NOPE.PKT", "NOPE.PKT", nullptr, ""},
  };
  for (const auto& c : cases) {
    SendTree t;
    t.File("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    if (c.Make) c.Make(t.tree);
    t.Send("24153012.PKT");
    t.Send(c.Entry);
    t.tree.LayOut(t.setup);
    kt::RunResult r = t.tree.Run();
    EXPECT_EQ(r.ExitCode, 2) << c.Label;
    EXPECT_EQ(PhaseLines(t.tree),
              (std::vector<std::string>{"* HH:MM:SS  Sent 24153012.PKT; 500b, Ss, Rcps",
                                        std::string("$ HH:MM:SS  File not found, skipping ") + c.Logged,
                                        "$ HH:MM:SS  hand-over taken back, nothing sent"}))
        << c.Label;
    EXPECT_EQ(t.tree.List("MCM/OUT"), std::vector<std::string>{}) << c.Label;
    const std::string start = std::string("koppel: warning: Send=") + c.Entry + ": File not found";
    if (*c.Why) {
      EXPECT_EQ(r.Stderr.rfind(start + ": " + c.Why, 0), 0u) << c.Label << ": " << r.Stderr;
      EXPECT_TRUE(r.Stderr.ends_with(" (nothing is sent until it is mended)\n")) << c.Label << ": " << r.Stderr;
    } else {
      EXPECT_EQ(r.Stderr, start + " (hand-over taken back, nothing sent)\n") << c.Label;
    }
    EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << c.Label << ": " << r.Stderr;
  }
}

// "/" separates as "\" does, with a drive and without one.
TEST(Sending, EntriesWrittenWithSlashesAreSentUnderTheirNames) {
  SendTree t;
  const std::string pkt = kt::BuildPacket(Boss, 900);
  t.File("XP/24153012.PKT", pkt);
  t.File("XP/449BFEDB.TH1", "bundle");
  t.File("XP/UPLOAD/BRIEF.TXT", "attach");
  std::string host = t.tree.Host("XP").string();
  std::string slashed = "C:";
  for (char ch : t.tree.Dos("XP").substr(2)) slashed += ch == '\\' ? '/' : ch;
  t.Send(host + "/24153012.PKT");
  t.Send(slashed + "/449BFEDB.TH1");
  t.Send("./UPLOAD/BRIEF.TXT");
  t.tree.LayOut(t.setup);
  kt::RunResult r = t.tree.Run();
  ASSERT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/24153012.PKT"), pkt);
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/449BFEDB.TH1"), "bundle");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.FLO"),
            nc::CrLf({"^" + t.Out() + "\\24153012.PKT", "^" + t.Out() + "\\449BFEDB.TH1",
                      "./UPLOAD/BRIEF.TXT"}));
  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{
                                    "* HH:MM:SS  Sent 24153012.PKT; 900b, Ss, Rcps",
                                    "* HH:MM:SS  Sent 449BFEDB.TH1; 6b, Ss, Rcps",
                                    "* HH:MM:SS  Sent BRIEF.TXT; 6b, Ss, Rcps",
                                }));
}

}  // namespace
