// Failures in the middle of a phase: the right error, and every file still
// in exactly one place, whole.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "support/netcall_util.h"

namespace {

using nc::Mask;
using nc::PhaseLines;

// Where each of the named files lies now: the places among dirs that hold
// a file of that name.
std::map<std::string, std::vector<std::string>> Places(const kt::Tree& tree,
                                                       const std::vector<std::string>& dirs) {
  std::map<std::string, std::vector<std::string>> places;
  for (const auto& d : dirs)
    for (const auto& n : tree.List(d)) places[n].push_back(d);
  return places;
}

TEST(PhaseFailures, ReadOnlyInboundPacketEndsWithError10) {
  kt::Tree tree;
  kt::Setup setup(tree);
  setup.Command.Set("Called=", "2:2437/306");
  nc::SecondBox(setup);
  std::map<std::string, std::string> bytes = {
      {"0000000A.PKT", kt::BuildPacket({2, 2400, 10, 0}, 300)},
      {"0000000B.PKT", kt::BuildPacket({2, 2437, 305, 0}, 300)},
      {"0985011E.MO1", "bundle"},
      {"0000F001.MOA", "bundle two"},
      {"NODELIST.ZIP", "nodelist"},
  };
  for (const auto& [n, b] : bytes) tree.WriteFile("MCM/IN/" + n, b);
  ASSERT_EQ(chmod(tree.Host("MCM/IN/0000000B.PKT").c_str(), 0444), 0);
  tree.LayOut(setup);
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 1);
  auto lines = PhaseLines(tree);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "$ errorlevel 1");

  auto places = Places(tree, {"MCM/IN", "XP/24370305.SPL", "XP/24000010.SPL", "XP/FILES",
                              "XP/SPOOL"});
  EXPECT_EQ(places["0000000B.PKT"], std::vector<std::string>{"MCM/IN"});
  size_t movedLines = 0;
  for (const auto& l : lines)
    if (l.rfind("+ HH:MM:SS  Moved ", 0) == 0) ++movedLines;
  size_t moved = 0;
  for (const auto& [n, b] : bytes) {
    ASSERT_EQ(places[n].size(), 1u) << n;
    EXPECT_EQ(tree.ReadFile(places[n][0] + "/" + n), b) << n;
    if (places[n][0] != "MCM/IN") ++moved;
  }
  // Nothing was received: the run ended in the sorting.
  EXPECT_EQ(moved, movedLines);
  EXPECT_TRUE(tree.List("XP/FILES").empty());
}

struct MissingCase {
  const char* Label;
  const char* Key;
  const char* File;  // the file that cannot be moved, and where it is
  int Error;
};

TEST(PhaseFailures, MissingTargetDirectoryEndsWithError11Or12) {
  const MissingCase cases[] = {
      {"InPath missing", "InPath=", "MCM/IN/NODELIST.ZIP", 11},
      {"MailPath missing", "MailPath=", "XP/24370305.SPL/0985011E.TH0", 12},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    kt::Setup setup(tree);
    setup.Command.Set(c.Key, tree.Dos("XP/NOPE") + "\\");
    tree.WriteFile(c.File, "whole file");
    tree.LayOut(setup);
    kt::RunResult r = tree.Run();
    EXPECT_EQ(r.ExitCode, 1) << c.Label;
    EXPECT_EQ(tree.ReadFile(c.File), "whole file") << c.Label;
    EXPECT_FALSE(tree.Exists("XP/NOPE")) << c.Label;
    EXPECT_EQ(PhaseLines(tree), (std::vector<std::string>{"$ errorlevel 1"})) << c.Label;
    EXPECT_NE(r.Screen.find(c.Error == 11 ? "FILES-Verzeichnis" : "SPOOL-Verzeichnis"),
              std::string::npos)
        << c.Label << "\n"
        << r.Screen;
  }
}

TEST(PhaseFailures, FullMailPathEndsWithError12) {
  kt::Tree tree;
  kt::Setup setup(tree);
  tree.LayOut(setup);
  nc::SmallDisk disk(tree, "XP/SPOOL", "64k");
  if (!disk.Mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::map<std::string, std::string> bytes = {
      {"0985011E.MO1", nc::Bytes(40000, '1')},
      {"0985011E.TU1", nc::Bytes(40000, '2')},
      {"0985011E.WE1", nc::Bytes(40000, '3')},
  };
  for (const auto& [n, b] : bytes) tree.WriteFile("XP/24370305.SPL/" + n, b);
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 1);
  auto lines = PhaseLines(tree);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "$ errorlevel 1");
  auto places = Places(tree, {"XP/24370305.SPL", "XP/SPOOL"});
  size_t received = 0;
  for (const auto& [n, b] : bytes) {
    ASSERT_EQ(places[n].size(), 1u) << n;
    EXPECT_EQ(tree.ReadFile(places[n][0] + "/" + n), b) << n;
    if (places[n][0] == "XP/SPOOL") ++received;
  }
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(tree.List("XP/SPOOL").size(), 1u);
}

TEST(PhaseFailures, FullOutboundSkipsWithExitCode2) {
  kt::Tree tree;
  kt::Setup setup(tree);
  std::map<std::string, std::string> bytes;
  for (int i = 0; i < 3; ++i) {
    std::string name = "2415301" + std::to_string(i) + ".PKT";
    bytes[name] = kt::BuildPacket({2, 2437, 305, 0}, 30000);
    tree.WriteFile("XP/" + name, bytes[name]);
    setup.Command.Add("Send=" + name);
  }
  tree.LayOut(setup);
  nc::SmallDisk disk(tree, "MCM/OUT", "64k");
  if (!disk.Mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 2);
  size_t sent = 0, skipped = 0;
  auto lines = PhaseLines(tree);
  for (const auto& l : lines) {
    if (l.rfind("* HH:MM:SS  Sent ", 0) == 0) ++sent;
    if (l.rfind("$ HH:MM:SS  Error copying, skipping ", 0) == 0) ++skipped;
  }
  EXPECT_EQ(sent + skipped, 3u);
  EXPECT_GE(skipped, 1u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "$ HH:MM:SS  hand-over taken back, nothing sent");
  // CrossPoint sends all of it again: the copies that went are taken back
  // with the flow file, and nothing incomplete stays behind.
  EXPECT_EQ(tree.List("MCM/OUT"), std::vector<std::string>{});
  for (const auto& [n, b] : bytes) EXPECT_EQ(tree.ReadFile("XP/" + n), b) << n;
}

// A name in the called node's outbound directory as the run spells it: the
// main zone's is Outbound= and a dot.
std::string Out(const kt::Tree& tree, const std::string& name) {
  return tree.Dos("MCM/OUT") + ".\\" + name;
}

// A skipped entry's warning names what failed beneath the log's "Error
// copying" or "Node busy": the path, and the host's reason where it gave
// one; the log keeps its lines.
TEST(PhaseFailures, ASkippedEntryNamesItsCause) {
  // FileSizeLimit: files may grow to 16 KB only, the copy's write fails.
  enum class Disk { None, Full, NoInodeForTheCopy, ReadOnly, FileSizeLimit };
  struct Case {
    const char* Label;
    Disk Outbound;
    bool FlagThere;        // another mailer's busy flag, BusyWait=0
    int Packets;           // of 30000 bytes each, 24153010.PKT on (a full disk holds one)
    const char* LogWhy;    // the skip's log text
    std::string (*Cause)(const kt::Tree&, int packet);  // "" where the packet went
  };
  const Case cases[] = {
      {"a full outbound", Disk::Full, false, 3, "Error copying",
       [](const kt::Tree& t, int i) -> std::string {
         return i < 1 ? "" : Out(t, "2415301" + std::to_string(i) + ".PKT") + ": not enough space";
       }},
      {"an outbound without room for one more file", Disk::NoInodeForTheCopy, false, 1,
       "Error copying",
       [](const kt::Tree& t, int) {
         return Out(t, "24153010.PKT") + ": target not created: no space left on device";
       }},
      {"a write that fails halfway", Disk::FileSizeLimit, false, 1, "Error copying",
       [](const kt::Tree& t, int) { return Out(t, "24153010.PKT") + ": failed: file too large"; }},
      {"a read-only outbound", Disk::ReadOnly, false, 1, "Error copying",
       [](const kt::Tree& t, int) {
         return Out(t, "09850131.bsy") + ": not taken: read-only file system";
       }},
      {"a node busy", Disk::None, true, 2, "Node busy",
       [](const kt::Tree& t, int) {
         return Out(t, "09850131.bsy") + ": held by another mailer";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    kt::Tree tree;
    kt::Setup setup(tree);
    for (int i = 0; i < c.Packets; ++i) {
      const std::string name = "2415301" + std::to_string(i) + ".PKT";
      tree.WriteFile("XP/" + name, kt::BuildPacket({2, 2437, 305, 0}, 30000));
      setup.Command.Add("Send=" + name);
    }
    if (c.FlagThere) setup.Ini->Add("BusyWait=0");
    tree.LayOut(setup);
    if (c.FlagThere) tree.WriteFile("MCM/OUT/09850131.BSY", "another mailer");
    std::optional<nc::SmallDisk> disk;
    if (c.Outbound == Disk::Full) disk.emplace(tree, "MCM/OUT", "64k");
    if (c.Outbound == Disk::NoInodeForTheCopy) disk.emplace(tree, "MCM/OUT", "64k", "nr_inodes=2");
    if (c.Outbound == Disk::ReadOnly) disk.emplace(tree, "MCM/OUT", "64k", "", MS_RDONLY);
    if (disk && !disk->Mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 16 * 1024;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);  // inherited: writes fail instead
    if (c.Outbound == Disk::FileSizeLimit) setrlimit(RLIMIT_FSIZE, &small);
    kt::RunResult r = tree.Run();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.ExitCode, 2);
    std::string warnings;
    for (int i = 0; i < c.Packets; ++i) {
      const std::string cause = c.Cause(tree, i);
      if (cause.empty()) continue;
      warnings += "koppel: warning: Send=2415301" + std::to_string(i) + ".PKT: " + c.LogWhy + ": " +
                  cause + " (hand-over taken back, nothing sent)\n";
      const std::string logged = std::string("$ HH:MM:SS  ") + c.LogWhy + ", skipping 2415301" +
                                 std::to_string(i) + ".PKT";
      const auto lines = PhaseLines(tree);
      EXPECT_NE(std::find(lines.begin(), lines.end(), logged), lines.end()) << logged;
    }
    EXPECT_EQ(r.Stderr, warnings);
  }
}

// A write that fails in the middle of a copy: the run's files may grow to
// 16 KB only (the free-space test passes, the write past the limit fails).
// What the copy left at the target is removed again.
struct CutCase {
  const char* Label;
  const char* Source;  // where the 30000-byte file lies before the run
  const char* Target;  // the directory the copy into which fails
  int Exit;
  const char* LastLine;
};

TEST(PhaseFailures, CopyFailingHalfwayLeavesNoIncompleteFile) {
  const CutCase cases[] = {
      {"sending", "XP/24153012.PKT", "MCM/OUT", 2, ""},
      {"sorting", "MCM/IN/0985011E.MO1", "XP/24370305.SPL", 1, "$ errorlevel 1"},
      {"receiving a file", "MCM/IN/NODELIST.ZIP", "XP/FILES", 1, "$ errorlevel 1"},
      {"receiving mail", "XP/24370305.SPL/0985011E.TU1", "XP/SPOOL", 1, "$ errorlevel 1"},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    kt::Setup setup(tree);
    const std::string bytes = kt::BuildPacket({2, 2437, 305, 0}, 30000);
    tree.WriteFile(c.Source, bytes);
    if (std::string(c.Label) == "sending") setup.Command.Add("Send=24153012.PKT");
    tree.LayOut(setup);

    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 16 * 1024;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);  // inherited: writes fail instead
    setrlimit(RLIMIT_FSIZE, &small);
    kt::RunResult r = tree.Run();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r.ExitCode, c.Exit) << c.Label << "\n" << r.Screen;
    EXPECT_EQ(tree.ReadFile(c.Source), bytes) << c.Label;
    for (const auto& n : tree.List(c.Target))
      EXPECT_TRUE(n.find(".PKT") == std::string::npos && n.find(".MO") == std::string::npos &&
                  n.find(".TU") == std::string::npos && n != "NODELIST.ZIP")
          << c.Label << ": " << n << " left in " << c.Target;
    auto lines = PhaseLines(tree);
    ASSERT_FALSE(lines.empty()) << c.Label;
    if (*c.LastLine) {
      EXPECT_EQ(lines.back(), c.LastLine) << c.Label;
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{"$ HH:MM:SS  Error copying, skipping 24153012.PKT",
                                                 "$ HH:MM:SS  hand-over taken back, nothing sent"}))
          << c.Label;
    }
  }
}

// The copy arrived but the source could not be deleted (its directory
// lets nothing be removed): the copy is taken back, so that the file is not
// sorted or received twice by the next netcall.
struct AppendOnlyDir {
  std::string Where;
  bool Set = false;
  explicit AppendOnlyDir(std::string where) : Where(std::move(where)) {
    Set = std::system(("chattr +a '" + Where + "' 2>/dev/null").c_str()) == 0;
  }
  ~AppendOnlyDir() {
    if (Set) std::system(("chattr -a '" + Where + "'").c_str());
  }
};

struct UndeletableCase {
  const char* Label;
  const char* Source;
  const char* Target;  // the directory the copy went into
  const char* LastScreenWords;
};

TEST(PhaseFailures, SourceThatCannotBeDeletedKeepsTheFileInOnePlace) {
  const UndeletableCase cases[] = {
      {"sorting", "MCM/IN/0985011E.MO1", "XP/24370305.SPL", "erweitertes Spool"},
      {"receiving a file", "MCM/IN/NODELIST.ZIP", "XP/FILES", "FILES-Verzeichnis"},
      {"receiving mail", "XP/24370305.SPL/0985011E.TU1", "XP/SPOOL", "SPOOL-Verzeichnis"},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    kt::Setup setup(tree);
    tree.WriteFile(c.Source, "whole file");
    tree.LayOut(setup);
    std::string dir = tree.Host(c.Source).parent_path().string();
    AppendOnlyDir guard(dir);
    if (!guard.Set) GTEST_SKIP() << "cannot make a directory append-only here";
    kt::RunResult r = tree.Run();
    EXPECT_EQ(r.ExitCode, 1) << c.Label;
    EXPECT_EQ(tree.ReadFile(c.Source), "whole file") << c.Label;
    EXPECT_EQ(tree.List(c.Target), std::vector<std::string>{}) << c.Label;
    // A move is logged when its copy is staged; the source's delete fails
    // at the batch's end, and the error follows.
    auto lines = PhaseLines(tree);
    ASSERT_EQ(lines.size(), 2u) << c.Label;
    EXPECT_NE(lines[0].find(tree.Host(c.Source).filename().string()), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "$ errorlevel 1") << c.Label;
    EXPECT_NE(r.Screen.find(c.LastScreenWords), std::string::npos) << c.Label << "\n" << r.Screen;
  }
}

// A break while the run opens its journal, before it has changed anything:
// the run ends by the signal and leaves nothing in CrossPoint's directory,
// not even the journal it had just made.
TEST(PhaseFailures, BreakWhileTheJournalIsOpenedLeavesNoJournal) {
  // The journal's calls: looked for, made, emptied by the settling.
  for (const char* plan : {"break@1", "break@2", "break@3"}) {
    kt::Tree tree;
    tree.LayOutStandard();
    kt::RunOptions options;
    options.ExtraEnv.emplace_back("KOPPEL_FAULTS", plan);
    kt::RunResult r = tree.Run(options);
    EXPECT_EQ(r.Signal, SIGINT) << plan << ": the run ended with " << r.ExitCode;
    EXPECT_FALSE(tree.Exists("XP/KOPPEL.JRN")) << plan;
    EXPECT_FALSE(tree.LogExists()) << plan;
  }
}

// A failure after the sending phase keeps the hand-over (exit code 1): the
// mailer is told to rescan, as after a normal end. A failure before it, or
// a hand-over taken back, tells it nothing.
TEST(PhaseFailures, AKeptHandOverMakesTheSemaphoreFilesWhateverEndsTheRun) {
  struct Case {
    const char* Label;
    std::function<void(kt::Tree&, kt::Setup&)> Prepare;
    const char* Faults;
    int Exit;
    bool Told;
  };
  const Case cases[] = {
      {"error 11 while receiving",
       [](kt::Tree& t, kt::Setup& s) {
         s.Command.Set("InPath=", t.Dos("XP/NOPE") + "\\");
         t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
       },
       nullptr, 1, true},
      {"error 12 while receiving",
       [](kt::Tree& t, kt::Setup& s) {
         s.Command.Set("MailPath=", t.Dos("XP/NOPE") + "\\");
         t.WriteFile("XP/24370305.SPL/0985011E.TH0", "bundle");
       },
       nullptr, 1, true},
      {"a run-time error while sorting",
       [](kt::Tree& t, kt::Setup&) { t.WriteFile("MCM/IN/0000000A.PKT", std::string(100, 'p')); },
       "fail@1/read=100~MCM\\IN", 1, true},
      {"a break while receiving",
       [](kt::Tree& t, kt::Setup&) { t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist"); },
       "break@1/createnew~XP\\FILES", 1, true},
      {"error 31 before anything is sent",
       [](kt::Tree& t, kt::Setup& s) { s.Ini->Set("Outbound=", t.Dos("MCM/NONE/OUT")); }, nullptr, 3,
       false},
      {"an entry skipped, then error 11",
       [](kt::Tree& t, kt::Setup& s) {
         s.Command.Add("Send=NOSUCH.PKT");
         s.Command.Set("InPath=", t.Dos("XP/NOPE") + "\\");
         t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
       },
       nullptr, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    kt::Tree tree;
    kt::Setup setup(tree);
    setup.Ini->Add("Flags=MCMSCAN.ALL,KOPPEL.NOW");
    tree.WriteFile("XP/24153012.PKT", kt::BuildPacket({2, 2437, 305, 0}, 300));
    setup.Command.Add("Send=24153012.PKT");
    if (c.Prepare) c.Prepare(tree, setup);
    tree.LayOut(setup);
    kt::RunOptions options;
    if (c.Faults) options.ExtraEnv.emplace_back("KOPPEL_FAULTS", c.Faults);
    kt::RunResult r = tree.Run(options);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Screen << r.Stderr;
    const std::vector<std::string> told = {"KOPPEL.NOW", "MCMSCAN.ALL"};
    EXPECT_EQ(tree.List("MCM/SEMA"), c.Told ? told : std::vector<std::string>{});
    EXPECT_FALSE(tree.Exists("XP/KOPPEL.JRN"));
  }
}

}  // namespace
