// A whole run of koppel on a CrossPoint directory: the syntax output, the
// normal end with its log, spool directories and semaphore file.
#include <gtest/gtest.h>

#include <ctime>

#include "screen.h"
#include "support/netcall.h"

using namespace kt;

namespace {

std::string DateNow(int dayOffset = 0) {
  std::time_t t = std::time(nullptr) + dayOffset * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
  return buf;
}

const char* const kBanner = "KOPPEL   V1.0ß005     (c) KOPPEL-Projekt"_cp437;

}  // namespace

TEST(SyntaxTest, WrongArgumentCountShowsSyntaxAndEndsWithZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"FIDO.CFG", "MORE"}}) {
    SCOPED_TRACE(args.size());
    Tree tree;
    tree.LayOutStandard();
    RunOptions opts;
    opts.Args = args;
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Row(r, 1), "");
    EXPECT_EQ(Row(r, 2), Utf8(kBanner));
    EXPECT_EQ(Row(r, 3), "");
    EXPECT_EQ(Upper(Row(r, 4)), "SYNTAX: KOPPEL <COMMANDFILE>");
    EXPECT_EQ(Row(r, 5), "");
    EXPECT_EQ(Row(r, 6), "");
    // Nothing read or created.
    EXPECT_FALSE(tree.LogExists());
    EXPECT_FALSE(tree.Exists("XP/24370305.SPL"));
    EXPECT_FALSE(tree.Exists("MCM/SEMA/MCMSCAN.ALL"));
  }
}

TEST(SyntaxTest, NordikLineComesBeforeTheBanner) {
  Tree tree;
  tree.LayOutStandard();
  RunOptions opts;
  opts.Args = {};
  opts.Nordik = "NORDIK_ENTWICKLERMODUS";
  RunResult r = tree.Run(opts);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(Row(r, 1), "Initializing EXTENDED-SYSTEM-MANAGEMENT");
  EXPECT_EQ(Row(r, 2), "");
  EXPECT_EQ(Row(r, 3), Utf8(kBanner));
  EXPECT_EQ(Upper(Row(r, 5)), "SYNTAX: KOPPEL <COMMANDFILE>");
}

TEST(SyntaxTest, TestModeShowsTheExitBoxAfterTheSyntax) {
  Tree tree;
  tree.LayOutStandard();
  RunOptions opts;
  opts.Args = {};
  opts.KoppelTest = "ON";
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);
  auto box = ExitBox(false, 0, 0, 0, 0);
  for (size_t i = 0; i < box.size(); ++i) EXPECT_EQ(Row(r, static_cast<int>(i) + 1), box[i]) << i;
}

TEST(NormalRunTest, WritesTheLogCreatesSpoolAndSemaphoreAndEndsWithZero) {
  Tree tree;
  tree.LayOutStandard();
  tree.WriteFile("XP/0471.TMP", "old log that must be replaced\r\n");
  RunResult r = tree.Run();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);

  auto log = tree.LogLines();
  ASSERT_EQ(log.size(), 10u) << Utf8(tree.ReadFile("XP/0471.TMP"));
  std::string header = log[0];
  ASSERT_EQ(header.size(), 33u);
  EXPECT_EQ(header.substr(0, 11), "---------- ");
  EXPECT_TRUE(header.substr(11, 10) == DateNow() || header.substr(11, 10) == DateNow(-1))
      << header;
  EXPECT_EQ(header.substr(21), ", KOPPEL 1.0");
  const std::vector<std::string> expected = {
      "+ HH:MM:SS  Calling Fido-Boss, 02437-305",
      "= HH:MM:SS  CONNECT",
      "  HH:MM:SS  sType: EMSI",
      "~ HH:MM:SS  AKA: 2:2437/305",
      "  HH:MM:SS  Password ok",
      "~ HH:MM:SS  Using: KOPPEL  Version 1.0ß005"_cp437,
      "+ HH:MM:SS  starting mail transfer",
      "+ HH:MM:SS  mail transfer completed",
      "- HH:MM:SS  exiting",
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(IsTimeText(log[i + 1].substr(2, 8))) << log[i + 1];
    EXPECT_EQ(MaskTime(log[i + 1]), expected[i]);
  }
  // Every line with CR LF, nothing after the last.
  std::string bytes = tree.ReadFile("XP/0471.TMP");
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  EXPECT_EQ(bytes.find('\x1A'), std::string::npos);

  EXPECT_TRUE(tree.IsDir("XP/24370305.SPL"));
  ASSERT_TRUE(tree.Exists("MCM/SEMA/MCMSCAN.ALL"));
  EXPECT_EQ(tree.ReadFile("MCM/SEMA/MCMSCAN.ALL"), "");
  EXPECT_EQ(tree.List("MCM/SEMA"), std::vector<std::string>{"MCMSCAN.ALL"});

  // The screen is cleared at the end.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(r, row), "") << row;
}

TEST(NormalRunTest, ExistingSpoolDirectoryAndSemaphoreFileStayAsTheyAre) {
  Tree tree;
  tree.LayOutStandard();
  tree.MakeDir("XP/24370305.SPL");
  tree.WriteFile("MCM/SEMA/MCMSCAN.ALL", "rescan\r\n");
  RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(tree.ReadFile("MCM/SEMA/MCMSCAN.ALL"), "rescan\r\n");
  EXPECT_TRUE(tree.IsDir("XP/24370305.SPL"));
  EXPECT_EQ(tree.LogLines().size(), 10u);
}

TEST(NormalRunTest, SemaphoreNamesFromFlagsAndAnEmptySemaphoreDirectory) {
  {
    Tree tree;
    kt::Setup s(tree);
    s.Ini->Add("Flags=A.SEM,B.SEM,,D.SEM");
    tree.LayOut(s);
    RunResult r = tree.Run();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(tree.List("MCM/SEMA"), (std::vector<std::string>{"A.SEM", "B.SEM"}));
  }
  {
    // A name is cut to 12 characters when read, as a log name is: the cut
    // name is the file, and the run ends as any other.
    Tree tree;
    kt::Setup s(tree);
    s.Ini->Add("Flags=ABCDEFGH.SEMX,B.SEM");
    tree.LayOut(s);
    RunResult r = tree.Run();
    EXPECT_EQ(r.ExitCode, 0) << r.Screen;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(tree.List("MCM/SEMA"), (std::vector<std::string>{"ABCDEFGH.SEM", "B.SEM"}));
    EXPECT_EQ(tree.ReadFile("MCM/SEMA/ABCDEFGH.SEM"), "");
    EXPECT_EQ(tree.LogLines().size(), 10u);
  }
  {
    Tree tree;
    kt::Setup s(tree);
    s.Ini->Set("Semaphore=", "");
    tree.LayOut(s);
    RunResult r = tree.Run();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(tree.List("MCM/SEMA").empty());
    EXPECT_EQ(tree.LogLines().size(), 10u);
  }
}

TEST(NormalRunTest, EverySpoolDirectoryIsMadeAndTheCalledBoxForcesFlo) {
  // Two boxes; the call goes to the second. A file attach shows which flow
  // file the sending phase chose.
  Tree tree;
  kt::Setup s(tree);
  ConfigFile second;
  second.Lines = {"Boxname=2:240/5", "Username=Hans Punkt"};
  s.Boxes.emplace_back("00F00005.BFG", second);
  s.Ini->Add("2:240/5=00F00005");
  s.Ini->Add("CrashFlavour=Crash");
  s.Command.Set("Called=", "2:240/5");
  s.Command.Add("Send=" + tree.Dos("XP/README.TXT"));
  tree.LayOut(s);
  tree.WriteFile("XP/README.TXT", "hello");
  RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(tree.IsDir("XP/24370305.SPL"));
  EXPECT_TRUE(tree.IsDir("XP/00F00005.SPL"));
  EXPECT_TRUE(tree.Exists("MCM/OUT/00F00005.FLO")) << ::testing::PrintToString(tree.List("MCM/OUT"));
  EXPECT_FALSE(tree.Exists("MCM/OUT/00F00005.CLO"));
}

TEST(NormalRunTest, ACallToNoBoxKeepsTheFlavourOfTheSettings) {
  Tree tree;
  kt::Setup s(tree);
  s.Command.Set("Called=", "2:240/5");
  s.Command.Add("Send=" + tree.Dos("XP/README.TXT"));
  tree.LayOut(s);
  tree.WriteFile("XP/README.TXT", "hello");
  RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(tree.Exists("MCM/OUT/00F00005.CLO")) << ::testing::PrintToString(tree.List("MCM/OUT"));
  EXPECT_FALSE(tree.Exists("MCM/OUT/00F00005.FLO"));
}

TEST(NormalRunTest, AnEntryThatCouldNotBeSentEndsWithTwoAfterACompleteFinish) {
  Tree tree;
  kt::Setup s(tree);
  s.Command.Add("Send=09850131.REQ");  // not there: "File not found"
  tree.LayOut(s);
  RunResult r = tree.Run();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 2);
  auto log = tree.LogLines();
  ASSERT_GE(log.size(), 10u);
  EXPECT_EQ(MaskTime(log[log.size() - 2]), "+ HH:MM:SS  mail transfer completed");
  EXPECT_EQ(MaskTime(log.back()), "- HH:MM:SS  exiting");
  EXPECT_TRUE(tree.Exists("MCM/SEMA/MCMSCAN.ALL"));
}

TEST(NormalRunTest, KoppelTestOtherThanExactlyOnIsNoTestMode) {
  for (const char* value : {"on", "ON ", "On"}) {
    SCOPED_TRACE(value);
    Tree tree;
    tree.LayOutStandard();
    RunOptions opts;
    opts.KoppelTest = value;
    opts.Stdin = "";
    opts.TimeoutSeconds = 20;  // a box would wait for a key nobody types
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Row(r, 1), "");
  }
}

TEST(NormalRunTest, EmptyLogNameWritesTheLogToStandardOutput) {
  Tree tree;
  kt::Setup s(tree);
  s.Command.Remove("LogNew=");
  tree.LayOut(s);
  RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.Screen.find("  sType: EMSI\r\n"), std::string::npos) << r.Screen;
  EXPECT_NE(r.Screen.find("  mail transfer completed\r\n"), std::string::npos);
  EXPECT_NE(r.Screen.find("  exiting\r\n"), std::string::npos);
  for (const auto& name : tree.List("XP"))
    EXPECT_TRUE(name != "0471.TMP") << name;
}
