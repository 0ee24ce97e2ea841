// The called node's busy flag: taken before the first look at the node's
// outbound files, held for the run, removed at every end; another mailer's
// flag waited out, a flag left by a crash recovered.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/netcall_util.h"

namespace {

namespace fs = std::filesystem;
using nc::PhaseLines;

const kt::PacketAddress Boss{2, 2437, 305, 0};
constexpr const char* FakeTime = "2026-06-15 12:00:00";

// The fake clock's time as the host's: a flag's stamp relative to it.
time_t FakeNow() {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 15;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

void Stamp(const fs::path& file, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The names under rel as the host spells them.
std::vector<std::string> HostNames(const kt::Tree& tree, const std::string& rel) {
  std::vector<std::string> names;
  auto dir = tree.Find(rel);
  if (!dir) return names;
  for (const auto& e : fs::directory_iterator(*dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsFlagName(const std::string& name) {
  std::string n = name;
  for (auto& c : n) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return n.size() > 4 && n.compare(n.size() - 4, 4, ".BSY") == 0;
}

// Every busy flag and temporary in McMail's directories.
std::vector<std::string> FlagsAndTemporaries(const kt::Tree& tree) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree.Host("MCM"), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsFlagName(name) || name.rfind("~KP", 0) == 0)
      found.push_back(it->path().lexically_relative(tree.Root()).generic_string());
  }
  return found;
}

// The trace's calls whose line holds text.
int Calls(const std::vector<std::string>& trace, const std::string& service, const std::string& text) {
  int n = 0;
  for (const auto& l : trace)
    if (l.find(" " + service + " ") != std::string::npos && l.find(text) != std::string::npos) ++n;
  return n;
}

struct BusyTree {
  kt::Tree tree;
  kt::Setup setup{tree};
  std::string pkt = nc::LabelledPacket(Boss, 1200, "busy packet");
  std::string attach = nc::Bytes(900, 'A');
  BusyTree() {
    tree.WriteFile("XP/24153012.PKT", pkt);
    tree.WriteFile("XP/UPLOAD/BRIEF.TXT", attach);
    tree.WriteFile("MCM/IN/0000000B.PKT", nc::LabelledPacket(Boss, 900, "inbound"));
    setup.Command.Add("Send=24153012.PKT");
    setup.Command.Add("Send=" + tree.Dos("XP/UPLOAD/BRIEF.TXT"));
  }
  void Called(const std::string& address) { setup.Command.Set("Called=", address); }
  void Ini(const std::string& line) { setup.Ini->Add(line); }
  void LayOut() { tree.LayOut(setup); }
  // A flag of another mailer, stamped age hours before the fake clock's now.
  fs::path Foreign(const std::string& rel, const std::string& bytes, double ageHours = 0) {
    tree.WriteFile(rel, bytes);
    fs::path p = tree.Host(rel);
    Stamp(p, FakeNow() - static_cast<time_t>(ageHours * 3600));
    return p;
  }
  kt::RunResult Run(const std::string& plan, const std::string& traceFile) {
    kt::RunOptions options;
    options.ExtraEnv.emplace_back("KOPPEL_FAKE_TIME", FakeTime);
    kt::FaultPlan{plan, traceFile}.AddTo(options);
    return tree.Run(options);
  }
};

const std::vector<std::string> BusyLines = {
    "$ HH:MM:SS  Node busy, skipping 24153012.PKT",
    "$ HH:MM:SS  Node busy, skipping BRIEF.TXT",
};

// --- A run that holds the flag ------------------------------------------

// However the run ends, the flag it held is gone afterwards, and so is its
// temporary.
struct EndCase {
  const char* Name;
  const char* Plan;  // "" or a fault plan
  int ExitCode;
  int Signal;        // the signal that ends it instead, or 0
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class FlagAtEveryEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(FlagAtEveryEnd, IsTakenAndGoesAway) {
  const EndCase& c = GetParam();
  BusyTree t;
  t.LayOut();
  kt::ScratchFile trace;
  kt::RunResult r = t.Run(c.Plan, trace.Path);
  if (c.Signal != 0) {
    EXPECT_EQ(r.Signal, c.Signal) << r.Screen;
  } else {
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Screen;
  }
  const auto calls = kt::FaultPlan{"", trace.Path}.Trace();
  EXPECT_EQ(Calls(calls, "rename", "MCM\\OUT.\\09850131.bsy"), 1) << "the flag was not taken";
  const int taken = nc::CallNumber(calls, {"rename ", "09850131.bsy"});
  const int flow = nc::CallNumber(calls, {"09850131.FLO"});
  if (flow != 0) {
    EXPECT_LT(taken, flow);
  }
  EXPECT_EQ(FlagsAndTemporaries(t.tree), std::vector<std::string>{});
  EXPECT_FALSE(t.tree.Exists("XP/KOPPEL.JRN"));
}

// The first look at the node's files is the flow file's choice (is there
// a higher kind?): the flag is there by then.
TEST(FlagFirst, IsTakenBeforeTheFirstLookAtTheNodesFiles) {
  BusyTree t;
  t.LayOut();
  kt::RunResult r = t.Run("crash@1/findfirst~09850131.CLO", "");
  ASSERT_EQ(r.Signal, SIGKILL) << "the flow file's choice was not reached";
  EXPECT_EQ(HostNames(t.tree, "MCM/OUT"), std::vector<std::string>{"09850131.bsy"});
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FlagAtEveryEnd,
    ::testing::Values(EndCase{"normal", "", 0, 0},
                      // An entry skipped: the hand-over is taken back.
                      EndCase{"skipped", "fail@1/open=5~24153012.PKT", 2, 0},
                      // A fatal error after the sending phase (a spool directory
                      // that takes no mail).
                      EndCase{"fatal", "fail@1+/createnew=5~24370305.SPL", 1, 0},
                      // A run-time error: the semaphore file cannot be written.
                      EndCase{"runtime", "fail@1+/create=5~MCM\\SEMA", 1, 0},
                      EndCase{"breakWhileSending", "break@1/write~09850131.FLO", -1, SIGINT},
                      EndCase{"breakWhileSorting", "break@1/createnew~24370305.SPL\\", 1, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The flag as binkd sees it -------------------------------------------

// The called address's flag: in the flow file's directory, named as the
// flow file with ".bsy", in the lower case binkd locks a node by.
struct AddressCase {
  const char* Name;
  const char* Called;
  const char* Dir;   // the flag's directory under the tree
  const char* Flag;  // its name as the host spells it
  const char* Setting = "";  // a KOPPEL.INI line, or ""
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.Name; }

class FlagOfTheAddress : public ::testing::TestWithParam<AddressCase> {};

// A run killed right after it took the flag leaves it, as binkd would find
// it; the next run settles it with the journal, before it reads anything.
TEST_P(FlagOfTheAddress, IsNamedAsBinkdNamesItAndSettledAfterACrash) {
  const AddressCase& c = GetParam();
  BusyTree t;
  t.Called(c.Called);
  if (*c.Setting) t.Ini(c.Setting);
  t.LayOut();
  kt::ScratchFile clean;
  {
    BusyTree probe;
    probe.Called(c.Called);
    if (*c.Setting) probe.Ini(c.Setting);
    probe.LayOut();
    ASSERT_EQ(probe.Run("", clean.Path).ExitCode, 0);
  }
  const auto calls = kt::FaultPlan{"", clean.Path}.Trace();
  const int taken = nc::CallNumber(calls, {"rename ", c.Flag});
  ASSERT_GT(taken, 0) << "no rename onto " << c.Flag;

  kt::RunResult r = t.Run("crash@" + std::to_string(taken + 1), "");
  ASSERT_EQ(r.Signal, SIGKILL);
  std::vector<std::string> flags;
  for (const auto& n : HostNames(t.tree, c.Dir))
    if (IsFlagName(n)) flags.push_back(n);
  EXPECT_EQ(flags, std::vector<std::string>{c.Flag});
  const std::string text = t.tree.ReadFile(std::string(c.Dir) + "/" + c.Flag);
  EXPECT_TRUE(std::regex_match(text, std::regex("koppel pid [0-9]+ run [0-9A-F]{8}\r\n"))) << text;

  kt::ScratchFile again;
  kt::RunResult second = t.Run("", again.Path);
  EXPECT_EQ(second.ExitCode, 0) << second.Screen;
  const auto settled = kt::FaultPlan{"", again.Path}.Trace();
  const int gone = nc::CallNumber(settled, {"delete ", c.Flag});
  const int log = nc::CallNumber(settled, {t.tree.LogName().c_str()});
  EXPECT_GT(gone, 0);
  EXPECT_LT(gone, log) << "the flag was not settled with the journal";
  EXPECT_EQ(Calls(settled, "rename", c.Flag), 1);
  EXPECT_EQ(FlagsAndTemporaries(t.tree), std::vector<std::string>{});
  EXPECT_EQ(PhaseLines(t.tree)[0], "* HH:MM:SS  Sent 24153012.PKT; 1200b, Ss, Rcps");
}

// Another mailer's flag there, in upper case: nothing goes to the node.
TEST_P(FlagOfTheAddress, AnotherMailersFlagThereHoldsEverythingBack) {
  const AddressCase& c = GetParam();
  BusyTree t;
  t.Called(c.Called);
  t.Ini("BusyWait=0");
  if (*c.Setting) t.Ini(c.Setting);
  t.LayOut();
  std::string upper = c.Flag;
  for (auto& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  t.tree.MakeDir(c.Dir);
  t.Foreign(std::string(c.Dir) + "/" + upper, "4711\n");
  kt::RunResult r = t.Run("", "");
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  const auto lines = PhaseLines(t.tree);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), BusyLines);
  EXPECT_EQ(lines.back(), "$ HH:MM:SS  hand-over taken back, nothing sent");
  EXPECT_EQ(HostNames(t.tree, c.Dir), std::vector<std::string>{upper});
  EXPECT_EQ(t.tree.ReadFile(std::string(c.Dir) + "/" + upper), "4711\n");
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, FlagOfTheAddress,
    ::testing::Values(AddressCase{"uplink", "2:2437/305", "MCM/OUT", "09850131.bsy"},
                      AddressCase{"hexLetters", "2:240/3002", "MCM/OUT", "00f00bba.bsy"},
                      AddressCase{"point", "2:2437/305.10", "MCM/OUT/09850131.PNT", "0000000a.bsy"},
                      AddressCase{"hexPoint", "2:240/3002.2748", "MCM/OUT/00F00BBA.PNT",
                                  "00000abc.bsy"},
                      AddressCase{"otherZone", "1:234/5", "MCM/OUT.001", "00ea0005.bsy"},
                      // The point's directory as binkd looks for it.
                      AddressCase{"hexPointFlowPathsHost", "2:240/3002.2748", "MCM/OUT/00f00bba.pnt",
                                  "00000abc.bsy", "FlowPaths=Host"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Another mailer in session with the node --------------------------------

struct ForeignCase {
  const char* Name;
  const char* Flag;     // as the other mailer spells it
  const char* Setting;  // a KOPPEL.INI line, or ""
  int Attempts;         // the looks at the flag: one, and one after each second
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.Name; }

class ForeignFlag : public ::testing::TestWithParam<ForeignCase> {};

// binkd holds the flag the whole time (a poll of its own, or the uplink
// calling in: the same flag): koppel waits BusyWait= seconds, then hands
// over nothing and tells CrossPoint to keep its mail. The inbound is sorted
// and received all the same.
TEST_P(ForeignFlag, IsWaitedOutThenNothingIsHandedOver) {
  const ForeignCase& c = GetParam();
  BusyTree t;
  if (*c.Setting) t.Ini(c.Setting);
  t.LayOut();
  const std::string rel = std::string("MCM/OUT/") + c.Flag;
  const fs::path flag = t.Foreign(rel, "12345\n", 0.5);
  struct stat before;
  ASSERT_EQ(stat(flag.c_str(), &before), 0);
  kt::ScratchFile trace;
  kt::RunResult r = t.Run("", trace.Path);
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  const auto calls = kt::FaultPlan{"", trace.Path}.Trace();
  EXPECT_EQ(Calls(calls, "rename", "09850131.bsy"), c.Attempts);
  EXPECT_EQ(PhaseLines(t.tree), (std::vector<std::string>{
                                    BusyLines[0], BusyLines[1],
                                    "+ HH:MM:SS  Moved " + t.tree.Dos("MCM/IN/0000000B.PKT") +
                                        " -> 24370305.SPL\\",
                                    "* HH:MM:SS  Rcvd " + t.tree.Dos("XP/SPOOL/0000000B.PKT") +
                                        "; 900b, Ss, Rcps",
                                    "$ HH:MM:SS  hand-over taken back, nothing sent"}));
  // The outbound as it was: the flag alone, untouched.
  EXPECT_EQ(HostNames(t.tree, "MCM/OUT"), std::vector<std::string>{c.Flag});
  EXPECT_EQ(t.tree.ReadFile(rel), "12345\n");
  struct stat after;
  ASSERT_EQ(stat(flag.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The flag it waited for is named, as this run spells it.
  EXPECT_NE(r.Stderr.find("koppel: warning: Send=24153012.PKT: Node busy: " + t.tree.Dos("MCM/OUT") +
                          ".\\09850131.bsy: held by another mailer (hand-over taken back, nothing sent)"),
            std::string::npos)
      << r.Stderr;
  EXPECT_NE(r.Stderr.find("Send=" + t.tree.Dos("XP/UPLOAD/BRIEF.TXT") + ": Node busy"), std::string::npos)
      << r.Stderr;
  EXPECT_EQ(t.tree.ReadFile("XP/24153012.PKT"), t.pkt);
  EXPECT_FALSE(t.tree.Exists("XP/KOPPEL.JRN"));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ForeignFlag,
    ::testing::Values(ForeignCase{"upperCaseDefaultWait", "09850131.BSY", "", 31},
                      ForeignCase{"binkdsOwn", "09850131.bsy", "BusyWait=3", 4},
                      ForeignCase{"mixedCaseNoWait", "09850131.Bsy", "BusyWait=0", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// The mailer's session ends during the wait (its flag taken twice more at
// koppel's looks): the run goes on as usual.
TEST(ForeignFlagGoing, DuringTheWaitTheRunGoesOn) {
  BusyTree t;
  t.LayOut();
  kt::ScratchFile trace;
  kt::RunResult r = t.Run("fail@1/rename=5~.bsy;fail@2/rename=5~.bsy", trace.Path);
  EXPECT_EQ(r.ExitCode, 0) << r.Screen;
  const auto calls = kt::FaultPlan{"", trace.Path}.Trace();
  EXPECT_EQ(Calls(calls, "rename", "09850131.bsy"), 3);
  EXPECT_EQ(PhaseLines(t.tree)[0], "* HH:MM:SS  Sent 24153012.PKT; 1200b, Ss, Rcps");
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/24153012.PKT"), t.pkt);
  EXPECT_EQ(FlagsAndTemporaries(t.tree), std::vector<std::string>{});
}

// --- Flags left behind --------------------------------------------------------

struct LeftCase {
  const char* Name;
  double AgeHours;
  const char* Setting;
  bool Koppels;     // written by a koppel (of the pid below)
  bool DeadPid;     // that koppel's process is gone
  bool Replaced;    // taken for left behind: replaced, and the run hands over
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.Name; }

class LeftFlag : public ::testing::TestWithParam<LeftCase> {};

TEST_P(LeftFlag, IsReplacedOnlyWhenLeftBehind) {
  const LeftCase& c = GetParam();
  BusyTree t;
  t.Ini("BusyWait=0");
  if (*c.Setting) t.Ini(c.Setting);
  t.LayOut();
  pid_t pid = getpid();
  if (c.DeadPid) {
    pid = fork();
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  }
  const std::string text = c.Koppels ? "koppel pid " + std::to_string(pid) + " run 0123ABCD\r\n"
                                     : std::string("mailer\n");
  t.Foreign("MCM/OUT/09850131.BSY", text, c.AgeHours);
  kt::RunResult r = t.Run("", "");
  if (c.Replaced) {
    EXPECT_EQ(r.ExitCode, 0) << r.Screen;
    EXPECT_EQ(PhaseLines(t.tree)[0], "* HH:MM:SS  Sent 24153012.PKT; 1200b, Ss, Rcps");
    EXPECT_EQ(FlagsAndTemporaries(t.tree), std::vector<std::string>{});
  } else {
    EXPECT_EQ(r.ExitCode, 2) << r.Screen;
    EXPECT_EQ(PhaseLines(t.tree)[0], BusyLines[0]);
    EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.BSY"), text);
    EXPECT_EQ(HostNames(t.tree, "MCM/OUT"), std::vector<std::string>{"09850131.BSY"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ages, LeftFlag,
    ::testing::Values(LeftCase{"olderThanTwelveHours", 13, "", false, false, true},
                      LeftCase{"youngerThanTwelveHours", 11, "", false, false, false},
                      LeftCase{"olderThanBusyAge", 3, "BusyAge=2", false, false, true},
                      LeftCase{"youngerThanBusyAge", 1, "BusyAge=2", false, false, false},
                      LeftCase{"daysOld", 24 * 40, "", false, false, true},
                      LeftCase{"koppelsOfADeadProcess", 0, "", true, true, true},
                      LeftCase{"koppelsOfALiveProcess", 0, "", true, false, false},
                      LeftCase{"oldKoppelsOfALiveProcess", 13, "", true, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// The wait is shown on the status line, the seconds still to wait counted
// down; a break during it ends the run as one before the sending phase's
// end does, the other mailer's flag untouched.
TEST(ForeignFlagWait, IsShownOnTheStatusLineAndABreakEndsIt) {
  BusyTree t;
  t.Ini("BusyWait=20");
  t.LayOut();
  t.Foreign("MCM/OUT/09850131.BSY", "4711\n");
  kt::RunResult r = t.Run("break@3/rename~.bsy", "");
  EXPECT_EQ(r.Signal, SIGINT);
  EXPECT_NE(r.Screen.find("Status: Knoten besetzt, warte noch 19 s"), std::string::npos) << r.Screen;
  EXPECT_EQ(HostNames(t.tree, "MCM/OUT"), std::vector<std::string>{"09850131.BSY"});
  EXPECT_EQ(t.tree.ReadFile("MCM/OUT/09850131.BSY"), "4711\n");
  EXPECT_FALSE(t.tree.Exists("XP/KOPPEL.JRN"));
}

}  // namespace

namespace {

// A name taken by something other than a file is never removed, however
// old: the node counts as busy.
struct TakenCase {
  const char* Name;
  void (*Make)(BusyTree&);
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.Name; }

class FlagNameTaken : public ::testing::TestWithParam<TakenCase> {};

TEST_P(FlagNameTaken, ByWhatIsNoFileHoldsTheNodeBusy) {
  BusyTree t;
  t.Ini("BusyWait=0");
  t.LayOut();
  GetParam().Make(t);
  const fs::path taken = t.tree.Host("MCM/OUT/09850131.BSY");
  struct stat before;
  ASSERT_EQ(lstat(taken.c_str(), &before), 0);
  kt::RunResult r = t.Run("", "");
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  EXPECT_EQ(PhaseLines(t.tree)[0], BusyLines[0]);
  struct stat after;
  ASSERT_EQ(lstat(taken.c_str(), &after), 0) << "the entry was removed";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FlagNameTaken,
    ::testing::Values(TakenCase{"oldLinkToAFile",
                                [](BusyTree& t) {
                                  t.Foreign("MCM/OLD.TXT", "old", 48);
                                  fs::create_symlink("../OLD.TXT", t.tree.Host("MCM/OUT/09850131.BSY"));
                                }},
                      TakenCase{"oldDirectory",
                                [](BusyTree& t) {
                                  t.tree.MakeDir("MCM/OUT/09850131.BSY");
                                  Stamp(t.tree.Host("MCM/OUT/09850131.BSY"), FakeNow() - 48 * 3600);
                                }}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
