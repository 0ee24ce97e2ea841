// koppel --check COMMANDFILE on copies of the demo tree: what a netcall
// would do, told on standard output; a fatal error exactly as the netcall
// ends with it; and nothing in the tree created, changed or settled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "support/journal.h"
#include "support/locales.h"
#include "support/netcall.h"
#include "support/shell.h"

using namespace kt;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below the root: its kind, size, modification time and bytes.
std::map<std::string, std::string> Snapshot(const Tree& tree) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(tree.Root())) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) entry += " " + Bytes(e.path());
    all[e.path().string()] = entry;
  }
  return all;
}

// The demo's CrossPoint and McMail directories, laid out as
// tools/sample-netcall.sh does.
void LayOutDemo(const Tree& tree) {
  fs::copy(fs::path(KOPPEL_SOURCE_DIR) / "demo", tree.Root(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  tree.MakeDir("MCMAIL/OUTBOUND");
  tree.MakeDir("MCMAIL/SEMA");
  tree.MakeDir("XP/FILES");
  tree.MakeDir("XP/SPOOL");
  const std::string root = tree.Dos("");
  for (const char* f : {"XP/FIDO.CFG", "XP/KOPPEL.INI"}) {
    std::string text = tree.ReadFile(f);
    for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, root);
    tree.WriteFile(f, text);
  }
}

void Replace(const Tree& tree, const std::string& rel, const std::string& from, const std::string& to) {
  std::string text = tree.ReadFile(rel);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  tree.WriteFile(rel, text);
}

struct Case {
  const char* Name;
  std::function<void(Tree&)> Prepare;  // after the demo's layout
  int Exit;
  // Lines standard output must hold; "@ROOT@" stands for the tree's DOS root.
  std::vector<std::string> Lines;
  // A fatal error: its line on standard error, which the netcall, run on
  // the same tree after the check, must end with too (with the same code).
  const char* Fatal;
};

std::string Rooted(const Tree& tree, std::string line) {
  for (size_t at; (at = line.find("@ROOT@")) != std::string::npos;) line.replace(at, 6, tree.Dos(""));
  return line;
}

// A dead run's journal whose one record is the copy of 24153012.PKT,
// which lies in the outbound under its name: settling it would remove it.
void LeaveJournal(Tree& t) {
  const std::string out = t.Dos("MCMAIL/OUTBOUND");
  auto blocks = JournalHead(out, t.Dos("XP/FILES"), t.Dos("XP/SPOOL"), t.Dos("MCMAIL/INBOUND"));
  const std::string packet = t.ReadFile("XP/24153012.PKT");
  blocks[3] = CopyBlock(t.Dos("XP/24153012.PKT"), out + "\\~KP00001.$$$", out + "\\24153012.PKT",
                        static_cast<int32_t>(packet.size()));
  t.WriteFile("MCMAIL/OUTBOUND/24153012.PKT", packet);
  t.WriteFile("XP/KOPPEL.JRN", JournalBytes(0x4711, blocks));
}

}  // namespace

TEST(CheckTest, TellsWhatANetcallWouldDoAndChangesNothing) {
  const Case cases[] = {
      {"the demo", nullptr, 0,
       {"Journal: KOPPEL.JRN: none",
        "Command file: FIDO.CFG: netcall \"Erwin's Box\" to 2:2437/305, 5 Send= entries",
        "Log: 0471.TMP would be created",
        "Box 24370305: 2:2437/305, bundle prefix 0985011E, the main box, the called box; spool "
        "24370305.SPL would be made",
        "Box 24800010: 2:2480/10, bundle prefix 09B0000A; spool 24800010.SPL",
        "Outbound: @ROOT@\\MCMAIL\\OUTBOUND (flow-file lines by DOS paths)",
        "Busy flag: @ROOT@\\MCMAIL\\OUTBOUND.\\09850131.bsy: free",
        "Flow file: @ROOT@\\MCMAIL\\OUTBOUND.\\09850131.FLO would be created",
        "Send=24153012.PKT: copied into the outbound as 24153012.PKT, entered in the flow file",
        "Send=24153013.PKT: an empty packet, not sent (Empty PKT), which fails nothing",
        "Send=449BFEDB.TH1: copied into the outbound as 449BFEDB.TH1, entered in the flow file",
        "Send=09850131.REQ: a request, placed as @ROOT@\\MCMAIL\\OUTBOUND.\\09850131.REQ, and "
        "entered in the flow file by its path",
        "Send=@ROOT@\\XP\\UPLOAD\\BRIEF.TXT: entered in the flow file by its path",
        "Inbound 1: @ROOT@\\MCMAIL\\INBOUND\\", "  for 24370305.SPL: 1 packet, 1 bundle",
        "  for 24800010.SPL: 1 packet, 1 bundle", "  for InPath: 1 other file",
        "  for MailPath from 24370305.SPL: 0 files there now, 2 after the sorting",
        "  MCMSCAN.ALL would be made at the end", "Result: a netcall could run, exit code 0"},
       nullptr},
      {"a packet and a flow file waiting",
       [](Tree& t) {
         t.WriteFile("MCMAIL/OUTBOUND/24153012.PKT", "an older packet");
         t.WriteFile("MCMAIL/OUTBOUND/09850131.CLO", "^C:\\OLD.PKT\r\n");
       },
       0,
       {"Flow file: @ROOT@\\MCMAIL\\OUTBOUND.\\09850131.CLO, there with 13 bytes",
        "Send=24153012.PKT: copied into the outbound as 24153013.PKT, entered in the flow file"},
       nullptr},
      {"no KOPPEL.INI", [](Tree& t) { fs::remove(t.Host("XP/KOPPEL.INI")); }, 9,
       {"Journal: KOPPEL.JRN: none", "Result: a netcall would end with that error, exit code 9"},
       "koppel: error 92: Fehler beim Lesen der KOPPEL.INI (KOPPEL.INI: file not found)\n"},
      {"a bad command file line",
       [](Tree& t) { Replace(t, "XP/FIDO.CFG", "Called=2:2437/305", "Called=2:2437"); }, 9,
       {"Result: a netcall would end with that error, exit code 9"},
       "koppel: error 95: Fehler beim Lesen der FIDO.CFG (FIDO.CFG, line 21: Called=2:2437: not a "
       "Fido address)\n"},
      // CrossPoint's English resources: the message as the netcall's English
      // screen gives it.
      {"no KOPPEL.INI, in English",
       [](Tree& t) {
         Replace(t, "XP/FIDO.CFG", "Language=D", "Language=E");
         fs::remove(t.Host("XP/KOPPEL.INI"));
       },
       9, {"Result: a netcall would end with that error, exit code 9"},
       "koppel: error 92: Error reading KOPPEL.INI (KOPPEL.INI: file not found)\n"},
      {"no Fido box file, in English",
       [](Tree& t) {
         Replace(t, "XP/FIDO.CFG", "Language=D", "Language=E");
         for (const char* box : {"XP/24370305.BFG", "XP/24800010.BFG"}) fs::remove(t.Host(box));
       },
       9, {"Result: a netcall would end with that error, exit code 9"},
       "koppel: error 94: No default Fido box set (XPOINT2.CFG, line 3: DefaultFidoBox=2:2437/305: "
       "names no Fido box of a *.BFG file)\n"},
      {"a Send= entry missing",
       [](Tree& t) { fs::remove(t.Host("XP/24153012.PKT")); }, 2,
       {"Send=24153012.PKT: not there: would be skipped (File not found)",
        "Result: a netcall would take the hand-over back (1 entry skipped), exit code 2"},
       nullptr},
      {"the busy flag held by a mailer",
       [](Tree& t) { t.WriteFile("MCMAIL/OUTBOUND/09850131.bsy", "binkd\n"); }, 2,
       {"Busy flag: @ROOT@\\MCMAIL\\OUTBOUND.\\09850131.bsy: held by a mailer, 0 minutes old",
        "  a netcall would wait up to 30 s for the session to end, else skip every entry (Node busy)",
        "Result: a netcall would take the hand-over back (the node busy), exit code 2"},
       nullptr},
      {"a dead koppel's busy flag",
       [](Tree& t) { t.WriteFile("MCMAIL/OUTBOUND/09850131.bsy", "koppel pid 2147483646 run 1\r\n"); },
       0,
       {"Busy flag: @ROOT@\\MCMAIL\\OUTBOUND.\\09850131.bsy: left behind by a crash, 0 minutes old; "
        "a netcall would remove it",
        "Result: a netcall could run, exit code 0"},
       nullptr},
      {"a journal left by a run cut short", LeaveJournal, 0,
       {"Journal: KOPPEL.JRN: left by a run cut short; a netcall would settle it first (nothing "
        "settled now)",
        "Result: a netcall could run, exit code 0"},
       nullptr},
      {"a journal that cannot be settled",
       [](Tree& t) {
         LeaveJournal(t);
         const std::string out = t.Dos("MCMAIL/OUTBOUND");
         auto blocks = JournalHead(out, t.Dos("XP/FILES"), t.Dos("XP/SPOOL"), t.Dos("MCMAIL/INBOUND"));
         blocks[3] = CopyBlock(t.Dos("XP/24153012.PKT"), out + "\\~KP00001.$$$", t.Dos("X.PKT"), 7);
         t.WriteFile("XP/KOPPEL.JRN", JournalBytes(0x4711, blocks));
       },
       3,
       {"Journal: KOPPEL.JRN: left by a run cut short, and cannot be settled: KOPPEL.JRN: record 3 "
        "names @ROOT@\\X.PKT outside the run's directories",
        "Result: a netcall would end with that error, exit code 3"},
       "koppel: error 33: Abgebrochener Netzanruf konnte nicht zur\xC3\xBC"
       "ckgenommen werden (KOPPEL.JRN: record 3 names @ROOT@\\X.PKT outside the run's "
       "directories; kept for a person)\n"},
      {"the inbound missing", [](Tree& t) { fs::remove_all(t.Host("MCMAIL/INBOUND")); }, 0,
       {"Inbound 1: @ROOT@\\MCMAIL\\INBOUND\\ is missing: nothing is found there",
        "  for MailPath from 24370305.SPL: 0 files there now, 0 after the sorting",
        "Result: a netcall could run, exit code 0"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree;
    LayOutDemo(tree);
    if (c.Prepare) c.Prepare(tree);
    const auto before = Snapshot(tree);
    RunOptions opts;
    opts.Args = {"--check", "FIDO.CFG"};
    opts.Stdin = "";
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.Exit);
    const std::vector<std::string> lines = r.ScreenLines();
    for (const std::string& want : c.Lines) {
      const std::string line = Rooted(tree, want);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << r.Screen;
    }
    // Plain lines, no screen.
    EXPECT_EQ(r.Screen.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.Screen.find("KOPPEL   V"), std::string::npos);
    EXPECT_EQ(Snapshot(tree), before) << "the check changed the tree";
    if (c.Fatal == nullptr) {
      EXPECT_EQ(r.Stderr, "");
      continue;
    }
    EXPECT_EQ(r.Stderr, Rooted(tree, c.Fatal));
    // The netcall itself ends so.
    RunResult netcall = tree.Run();
    EXPECT_EQ(netcall.ExitCode, c.Exit);
    EXPECT_EQ(netcall.Stderr, r.Stderr);
  }
}

// A directory a netcall needs only after the hand-over is missing: the
// check foresees the error it would end with, and the netcall ends so.
TEST(CheckTest, ForeseesAFailureAfterTheHandOver) {
  struct Case {
    const char* Name;
    const char* Missing;
    const char* Line;
    const char* Result;
    int NetcallError;
  };
  const Case cases[] = {
      {"InPath", "XP/FILES", "InPath: @ROOT@\\XP\\FILES\\ is missing",
       "Result: a netcall would keep the hand-over and then end with error 11 (InPath is missing), exit code 1",
       11},
      {"MailPath", "XP/SPOOL", "MailPath: @ROOT@\\XP\\SPOOL\\ is missing",
       "Result: a netcall would keep the hand-over and then end with error 12 (MailPath is missing), exit code 1",
       12},
      {"the semaphores' directory", "MCMAIL/SEMA", "Semaphores: @ROOT@\\MCMAIL\\SEMA is missing",
       "Result: a netcall would keep the hand-over and then end with run-time error 3 (path not found) when the "
       "semaphore files are made, exit code 1",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree;
    LayOutDemo(tree);
    fs::remove_all(tree.Host(c.Missing));
    const auto before = Snapshot(tree);
    RunOptions opts;
    opts.Args = {"--check", "FIDO.CFG"};
    opts.Stdin = "";
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    const std::vector<std::string> lines = r.ScreenLines();
    for (const char* want : {c.Line, c.Result}) {
      const std::string line = Rooted(tree, want);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << r.Screen;
    }
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(Snapshot(tree), before) << "the check changed the tree";
    RunResult netcall = tree.Run();
    EXPECT_EQ(netcall.ExitCode, 1);
    if (c.NetcallError != 0)
      EXPECT_EQ(netcall.Stderr.rfind("koppel: error " + std::to_string(c.NetcallError) + ": ", 0), 0u)
          << netcall.Stderr;
    else
      EXPECT_NE(netcall.Stderr.find("koppel: run-time error 3 at "), std::string::npos) << netcall.Stderr;
  }
}

// Lines nobody could read: the check tells so by its code.
TEST(CheckTest, AFailedWriteOfTheLinesEndsWithOne) {
  Tree tree;
  LayOutDemo(tree);
  const std::string command = "cd " + ShellQuote(tree.Host("XP").string()) + " && " +
                              ShellQuote(KOPPEL_BINARY) + " --check FIDO.CFG >/dev/full";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The lines are in the locale's characters, as the screen's: a netcall's
// text in code page 437 reaches a UTF-8 terminal and a Latin-1 one alike.
TEST(CheckTest, TheLinesAreInTheLocalesCharacters) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Env;
    std::string Line;
  };
  std::vector<Case> cases = {
      {"UTF-8", {{"LC_ALL", "C.UTF-8"}},
       "Command file: FIDO.CFG: netcall \"Erwin's B\xC3\xBCro\" to 2:2437/305, 5 Send= entries"},
  };
  const Latin1Locale& latin1 = TheLatin1Locale();
  if (!latin1.Dir.empty())
    cases.push_back({"ISO-8859-1",
                     {{"LC_ALL", Latin1Locale::Name}, {"LOCPATH", latin1.Dir}},
                     "Command file: FIDO.CFG: netcall \"Erwin's B\xFCro\" to 2:2437/305, 5 Send= entries"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree;
    LayOutDemo(tree);
    Replace(tree, "XP/FIDO.CFG", "Text=Erwin's Box", "Text=Erwin's B\x81ro");
    RunOptions opts;
    opts.Args = {"--check", "FIDO.CFG"};
    opts.Stdin = "";
    opts.ExtraEnv = c.Env;
    RunResult r = tree.Run(opts);
    EXPECT_EQ(r.ExitCode, 0);
    const std::vector<std::string> lines = r.ScreenLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.Line), lines.end()) << r.Screen;
  }
}
