// Receiving: the rest of the inbound into InPath, the called box's spool
// directory into MailPath.
#include <algorithm>

#include "support/netcall_util.h"

namespace {

using nc::PhaseLines;

TEST(Receiving, FilesIntoInPathAndNamesakesStay) {
  kt::Tree tree;
  kt::Setup setup(tree);
  const std::string nodelist = nc::Bytes(20000, 'N');
  tree.WriteFile("MCM/IN/NODELIST.ZIP", nodelist);
  tree.WriteFile("MCM/IN/FILES.LST", "new list");
  tree.WriteFile("XP/FILES/FILES.LST", "list of last week");
  tree.LayOut(setup);
  ASSERT_EQ(tree.Run().ExitCode, 0);
  EXPECT_EQ(tree.ReadFile("XP/FILES/NODELIST.ZIP"), nodelist);
  EXPECT_FALSE(tree.Exists("MCM/IN/NODELIST.ZIP"));
  EXPECT_EQ(tree.ReadFile("XP/FILES/FILES.LST"), "list of last week");
  EXPECT_EQ(tree.ReadFile("MCM/IN/FILES.LST"), "new list");
  auto lines = PhaseLines(tree);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "$ HH:MM:SS  File already exists, skipping FILES.LST",
                       "* HH:MM:SS  Rcvd " + tree.Dos("XP/FILES") +
                           "\\NODELIST.ZIP; 20000b, Ss, Rcps",
                   }));
}

TEST(Receiving, InPathIsAPrefix) {
  kt::Tree tree;
  kt::Setup setup(tree);
  setup.Command.Set("InPath=", tree.Dos("XP/FILES"));
  tree.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  tree.LayOut(setup);
  ASSERT_EQ(tree.Run().ExitCode, 0);
  EXPECT_EQ(tree.ReadFile("XP/FILESNODELIST.ZIP"), "nodelist");
  EXPECT_EQ(PhaseLines(tree), (std::vector<std::string>{"* HH:MM:SS  Rcvd " +
                                                        tree.Dos("XP/FILES") +
                                                        "NODELIST.ZIP; 8b, Ss, Rcps"}));
}

struct CalledCase {
  const char* Called;
  const char* Emptied;  // the spool directory that goes to MailPath
  const char* Kept;
};

TEST(Receiving, TheCalledBoxSpoolGoesToMailPath) {
  const CalledCase cases[] = {
      {"2:2400/10", "24000010.SPL", "24370305.SPL"},
      {"2:2437/305", "24370305.SPL", "24000010.SPL"},
      {"2:9999/1", "24370305.SPL", "24000010.SPL"},
      {"2:2400/10.1", "24370305.SPL", "24000010.SPL"},  // all four fields must match
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    kt::Setup setup(tree);
    nc::SecondBox(setup);
    setup.Command.Set("Called=", c.Called);
    const std::string emptied = std::string("XP/") + c.Emptied;
    const std::string kept = std::string("XP/") + c.Kept;
    tree.WriteFile(emptied + "/0000AAAA.PKT", "packet to take up");
    tree.WriteFile(emptied + "/0000AAAA.WE1", "bundle to take up");
    tree.WriteFile(kept + "/0000BBBB.PKT", "packet that waits");
    tree.LayOut(setup);
    ASSERT_EQ(tree.Run().ExitCode, 0) << c.Called;
    EXPECT_EQ(tree.List(emptied), std::vector<std::string>{}) << c.Called;
    EXPECT_EQ(tree.ReadFile("XP/SPOOL/0000AAAA.PKT"), "packet to take up") << c.Called;
    EXPECT_EQ(tree.ReadFile("XP/SPOOL/0000AAAA.WE1"), "bundle to take up") << c.Called;
    EXPECT_EQ(tree.List(kept), std::vector<std::string>{"0000BBBB.PKT"}) << c.Called;
    auto lines = PhaseLines(tree);
    std::sort(lines.begin(), lines.end());
    const std::string mail = tree.Dos("XP/SPOOL") + "\\";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "* HH:MM:SS  Rcvd " + mail + "0000AAAA.PKT; 17b, Ss, Rcps",
                         "* HH:MM:SS  Rcvd " + mail + "0000AAAA.WE1; 17b, Ss, Rcps",
                     }))
        << c.Called;
  }
}

// Mail in MailPath that CrossPoint has not taken up is never replaced.
TEST(Receiving, NamesTakenInMailPathAreNotReplaced) {
  kt::Tree tree;
  kt::Setup setup(tree);
  tree.WriteFile("XP/SPOOL/0985011E.TH0", "not taken up");
  tree.WriteFile("XP/SPOOL/1D3F22A0.PKT", "not taken up either");
  tree.WriteFile("XP/SPOOL/NOTES.TXT", "a note");
  tree.WriteFile("MCM/IN/0985011E.TH0", "new bundle");
  const std::string pkt = kt::BuildPacket({2, 2437, 305, 12}, 300);
  tree.WriteFile("MCM/IN/1D3F22A0.PKT", pkt);
  tree.LayOut(setup);
  ASSERT_EQ(tree.Run().ExitCode, 0);
  EXPECT_EQ(nc::Contents(tree, "XP/SPOOL"), (std::vector<std::pair<std::string, std::string>>{
                                                {"0985011E.TH0", "not taken up"},
                                                {"0985011E.TH1", "new bundle"},
                                                {"1D3F22A0.PKT", "not taken up either"},
                                                {"1D3F22A1.PKT", pkt},
                                                {"NOTES.TXT", "a note"},
                                            }));
  std::vector<std::string> rcvd;
  for (const auto& l : PhaseLines(tree))
    if (l.rfind("* ", 0) == 0) rcvd.push_back(l);
  std::sort(rcvd.begin(), rcvd.end());
  const std::string mail = tree.Dos("XP/SPOOL") + "\\";
  EXPECT_EQ(rcvd, (std::vector<std::string>{
                      "* HH:MM:SS  Rcvd " + mail + "0985011E.TH1; 10b, Ss, Rcps",
                      "* HH:MM:SS  Rcvd " + mail + "1D3F22A1.PKT; 300b, Ss, Rcps",
                  }));
}

// Without InPath or MailPath in the command file nothing lands in
// CrossPoint's own directory: the files wait where they are, each with a
// skipped line, for the next netcall.
struct AbsentCase {
  const char* Key;
  std::vector<std::string> Lines;
};

TEST(Receiving, AbsentInPathOrMailPathLeavesTheFilesWaiting) {
  const AbsentCase cases[] = {
      {"InPath=", {"$ HH:MM:SS  No INPATH given, skipping NODELIST.ZIP"}},
      {"MailPath=", {"$ HH:MM:SS  No MAILPATH given, skipping 0985011E.TH0"}},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    kt::Setup setup(tree);
    setup.Command.Remove(c.Key);
    tree.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
    tree.WriteFile("XP/24370305.SPL/0985011E.TH0", "bundle");
    tree.LayOut(setup);
    auto before = tree.List("XP");
    ASSERT_EQ(tree.Run().ExitCode, 0) << c.Key;
    std::vector<std::string> lines;
    for (const auto& l : PhaseLines(tree))
      if (l.rfind("$ ", 0) == 0) lines.push_back(l);
    EXPECT_EQ(lines, c.Lines) << c.Key;
    bool inPath = std::string(c.Key) == "InPath=";
    EXPECT_EQ(tree.Exists("MCM/IN/NODELIST.ZIP"), inPath) << c.Key;
    EXPECT_EQ(tree.Exists("XP/24370305.SPL/0985011E.TH0"), !inPath) << c.Key;
    // Nothing new in CrossPoint's directory but the log, and the receipts
    // of the mail that did go into MailPath.
    auto after = tree.List("XP");
    after.erase(std::remove(after.begin(), after.end(), tree.LogName()), after.end());
    if (inPath) {
      EXPECT_EQ(tree.List("XP/KOPPEL.DLV"), std::vector<std::string>{"0985011E.TH0"}) << c.Key;
      after.erase(std::remove(after.begin(), after.end(), "KOPPEL.DLV"), after.end());
    }
    before.erase(std::remove(before.begin(), before.end(), tree.LogName()), before.end());
    EXPECT_EQ(after, before) << c.Key;
  }
}

// A batch of moves keeps its copies beside their sources until its end, so
// a batch of large files ends early: 40 files of 1 MB move on a disk of
// 60 MB, which would not hold all 40 copies beside their sources.
TEST(Receiving, LargeFilesMoveInBatchesTheDiskCanHold) {
  kt::Tree tree;
  nc::SmallDisk disk(tree, "", "60m");
  if (!disk.Mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  for (const char* d : {"XP/FILES", "XP/SPOOL", "MCM/OUT", "MCM/IN", "MCM/SEMA"})
    std::filesystem::create_directories(tree.Host(d));
  kt::Setup setup(tree);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("LARGE" + std::to_string(i) + ".ZIP");
    tree.WriteFile("MCM/IN/" + names.back(), nc::Bytes(1024 * 1024, static_cast<char>('A' + i)));
  }
  tree.LayOut(setup);
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 0) << r.Screen;
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(tree.Exists("MCM/IN/" + names[i])) << names[i];
    EXPECT_EQ(tree.ReadFile("XP/FILES/" + names[i]), nc::Bytes(1024 * 1024, static_cast<char>('A' + i)))
        << names[i];
  }
}

}  // namespace
