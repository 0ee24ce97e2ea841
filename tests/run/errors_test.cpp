// Runs of koppel that end early: every fatal error a configuration can
// provoke, run-time errors, and the boxes and prompts of test mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "screen.h"
#include "support/netcall.h"
#include "support/process.h"

using namespace kt;

namespace {

struct FatalCase {
  const char* Name;
  std::function<void(Tree&, kt::Setup&)> Before;  // change the setup
  std::function<void(Tree&)> After;           // change the laid-out tree
  int ErrorNumber;
  int ExitCode;
  const char* Shown;  // the text in the box's row, after its left bar
  bool LogOpen;       // the errorlevel line ends the log
  // What standard error's line says the error is about, after the message.
  std::function<std::string(const Tree&, const kt::Setup&)> About;
  std::vector<std::string> Args = {"FIDO.CFG"};
  std::vector<std::pair<std::string, std::string>> Env = {};
};

// The 1-based number of the first line that starts with key.
std::string LineOf(const ConfigFile& f, std::string_view key) {
  for (size_t i = 0; i < f.Lines.size(); ++i)
    if (Upper(f.Lines[i].substr(0, key.size())) == Upper(std::string(key)))
      return std::to_string(i + 1);
  return "?";
}

// The line on standard error: "koppel: error N: MESSAGE (ABOUT)", the
// message as the screen shows it after its prefix, in UTF-8.
std::string ErrorLine(int number, const std::string& shown, const std::string& about) {
  std::string message = shown.substr(shown.find(": ") + 2);
  return "koppel: error " + std::to_string(number) + ": " + Utf8(message) + " (" + about + ")\n";
}

std::string BoxRule(const char* left, const char* right) {
  return Utf8(std::string(left) + Repeat("─"_cp437, 71) + right);
}

std::string BoxRow(const std::string& text) {
  std::string t = text;
  t.resize(71, ' ');
  return Utf8("    │"_cp437 + t + "│"_cp437);
}

// What the error box looks like on the otherwise cleared screen.
void ExpectErrorScreen(const RunResult& r, const std::string& shown) {
  for (int row = 1; row <= 25; ++row) {
    if (row == 10)
      EXPECT_EQ(Row(r, row), "    " + BoxRule("┌"_cp437, "┐"_cp437));
    else if (row == 11)
      EXPECT_EQ(Row(r, row), BoxRow(shown));
    else if (row == 12)
      EXPECT_EQ(Row(r, row), "    " + BoxRule("└"_cp437, "┘"_cp437));
    else
      EXPECT_EQ(Row(r, row), "") << "row " << row;
  }
}


const std::vector<FatalCase>& Cases() {
  using S = const kt::Setup&;
  using T = const Tree&;
  static const std::vector<FatalCase> cases = {
      {"NoBoxFile", [](Tree&, kt::Setup& s) { s.Boxes.clear(); }, nullptr, 93, 9,
       " KOPPEL-Fehler: Keine .BFG-Datei gefunden", false,
       [](T, S) { return "*.BFG: no box file in the current directory"; }},
      {"OnlyADirectoryNamedLikeABoxFile", [](Tree&, kt::Setup& s) { s.Boxes.clear(); },
       [](Tree& t) { t.MakeDir("XP/FIDO.BFG"); }, 93, 9,
       " KOPPEL-Fehler: Keine .BFG-Datei gefunden", false,
       [](T, S) { return "*.BFG: no box file in the current directory"; }},
      {"BoxFileThatCannotBeOpened", nullptr, nullptr, 90, 9,
       " KOPPEL-Fehler: Fehler beim Lesen von *.BFG-Datei", false,
       [](T, S) { return "24370305.BFG: access denied"; }, {"FIDO.CFG"},
       {{"KOPPEL_FAULTS", "fail@1/open=5~24370305.bfg"}}},
      {"NoXpoint2", nullptr, [](Tree& t) { std::filesystem::remove(t.Host("XP/XPOINT2.CFG")); },
       91, 9, " KOPPEL-Fehler: Fehler beim Lesen der XPOINT2.CFG", false,
       [](T, S) { return "XPOINT2.CFG: file not found"; }},
      {"MainBoxNotInTable",
       [](Tree&, kt::Setup& s) { s.Xpoint2.Set("DefaultFidoBox=", "2:2437/999"); }, nullptr, 94, 9,
       " KOPPEL-Fehler: Keine Fido-Stammbox eingetragen", false,
       [](T, S s) {
         return "XPOINT2.CFG, line " + LineOf(s.Xpoint2, "DefaultFidoBox=") +
                ": DefaultFidoBox=2:2437/999: names no Fido box of a *.BFG file";
       }},
      {"NoMainBoxLine", [](Tree&, kt::Setup& s) { s.Xpoint2.Remove("DefaultFidoBox="); }, nullptr,
       94, 9, " KOPPEL-Fehler: Keine Fido-Stammbox eingetragen", false,
       [](T, S) { return "XPOINT2.CFG: no DefaultFidoBox= line"; }},
      {"NoFidoBoxAtAll",
       [](Tree&, kt::Setup& s) { s.Boxes[0].second.Set("Boxname=", "ZCONNET"); }, nullptr, 94, 9,
       " KOPPEL-Fehler: Keine Fido-Stammbox eingetragen", false,
       [](T, S s) {
         return "XPOINT2.CFG, line " + LineOf(s.Xpoint2, "DefaultFidoBox=") +
                ": DefaultFidoBox=2:2437/305: names no Fido box of a *.BFG file";
       }},
      {"CommandFileMissing", nullptr, nullptr, 95, 9,
       " KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG", false,
       [](T, S) { return "NOSUCH.CFG: file not found"; }, {"NOSUCH.CFG"}},
      {"CommandFileInAMissingDirectory", nullptr, nullptr, 95, 9,
       " KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG", false,
       [](T, S) { return "NODIR\\FIDO.CFG: path not found"; }, {"NODIR\\FIDO.CFG"}},
      {"TwoColours", [](Tree&, kt::Setup& s) { s.Command.Set("Colors=", "$70 $7F"); }, nullptr, 95,
       9, " KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG", false,
       [](T, S s) {
         return "FIDO.CFG, line " + LineOf(s.Command, "Colors=") +
                ": Colors=$70 $7F: three colour numbers expected";
       }},
      {"ColoursWithTrailingBlank",
       [](Tree&, kt::Setup& s) { s.Command.Set("Colors=", "$70 $7F $7E "); }, nullptr, 95, 9,
       " KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG", false,
       [](T, S s) {
         return "FIDO.CFG, line " + LineOf(s.Command, "Colors=") +
                ": Colors=$70 $7F $7E : three colour numbers expected";
       }},
      {"CalledWithoutNode", [](Tree&, kt::Setup& s) { s.Command.Set("Called=", "2:2437"); }, nullptr,
       95, 9, " KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG", false,
       [](T, S s) {
         return "FIDO.CFG, line " + LineOf(s.Command, "Called=") + ": Called=2:2437: not a Fido address";
       }},
      {"MoreSendEntriesThanTheListHolds",
       [](Tree&, kt::Setup& s) {
         for (int i = 0; i < 201; ++i) s.Command.Add("Send=" + std::to_string(10000000 + i) + ".PKT");
       },
       nullptr, 95, 9, " KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG", false,
       [](T, S s) {
         return "FIDO.CFG, line " + std::to_string(s.Command.Lines.size()) +
                ": Send=10000200.PKT: more than 200 Send= entries";
       }},
      {"NoSettingsFile", [](Tree&, kt::Setup& s) { s.Ini.reset(); }, nullptr, 92, 9,
       " KOPPEL-Fehler: Fehler beim Lesen der KOPPEL.INI", false,
       [](T, S) { return "KOPPEL.INI: file not found"; }},
      {"AFifthInbound",
       [](Tree& t, kt::Setup& s) {
         for (int i = 1; i <= 4; ++i) s.Ini->Add("Inbound=" + t.Dos("MCM/IN" + std::to_string(i)));
       },
       nullptr, 92, 9, " KOPPEL-Fehler: Fehler beim Lesen der KOPPEL.INI", false,
       [](T, S s) { return "KOPPEL.INI, line " + std::to_string(s.Ini->Lines.size()) + ": a fifth Inbound= line"; }},
      {"NoAddressLine", [](Tree&, kt::Setup& s) { s.Ini->Remove("2:2437/305="); }, nullptr, 97, 9,
       " KOPPEL-Fehler: Falsche Anzahl von Adress-Einträgen in der KOPPEL.INI"_cp437, false,
       [](T, S) { return "24370305.BFG: no address line for it in KOPPEL.INI"; }},
      {"TwoAddressLinesForOneBox", [](Tree&, kt::Setup& s) { s.Ini->Add("2:2437/305=0985011F"); },
       nullptr, 97, 9,
       " KOPPEL-Fehler: Falsche Anzahl von Adress-Einträgen in der KOPPEL.INI"_cp437, false,
       [](T, S) { return "24370305.BFG: more than one address line in KOPPEL.INI"; }},
      {"NoOutbound", [](Tree&, kt::Setup& s) { s.Ini->Remove("Outbound="); }, nullptr, 99, 9,
       " KOPPEL-Fehler: OUTBOUND-Verzeichnis fehlt", false,
       [](T, S) { return "KOPPEL.INI: no Outbound= value"; }},
      {"NeitherOutboundNorInbound",
       [](Tree&, kt::Setup& s) { s.Ini->Remove("Outbound=").Remove("Inbound="); }, nullptr, 99, 9,
       " KOPPEL-Fehler: OUTBOUND-Verzeichnis fehlt", false,
       [](T, S) { return "KOPPEL.INI: no Outbound= value"; }},
      // Without its "\" the root would be CrossPoint's own directory.
      {"OutboundAtTheRoot", [](Tree&, kt::Setup& s) { s.Ini->Set("Outbound=", "\\"); }, nullptr, 99, 9,
       " KOPPEL-Fehler: OUTBOUND-Verzeichnis fehlt", false,
       [](T, S) { return "KOPPEL.INI: Outbound= names a drive's root, not a directory below it"; }},
      {"NoInbound", [](Tree&, kt::Setup& s) { s.Ini->Remove("Inbound="); }, nullptr, 98, 9,
       " KOPPEL-Fehler: INBOUND-Verzeichnis fehlt", false,
       [](T, S) { return "KOPPEL.INI: no Inbound= value"; }},
      {"JournalWhereNoFileCanBe", nullptr, [](Tree& t) { t.MakeDir("XP/KOPPEL.JRN"); }, 32, 3,
       " KOPPEL-Fehler: Fehler beim Anlegen der KOPPEL.JRN", false,
       [](T, S) { return "KOPPEL.JRN: cannot be created or written: is a directory"; }},
      {"LogInMissingDirectory", [](Tree&, kt::Setup& s) { s.Command.Set("LogNew=", "NODIR\\X.TMP"); },
       nullptr, 80, 255, " KOPPEL-Fehler: Fehler bei Anlegen der LOG-Datei", false,
       [](T, S) { return "NODIR\\X.TMP: path not found"; }},
      {"FileWhereTheSpoolDirectoryGoes", nullptr,
       [](Tree& t) { t.WriteFile("XP/24370305.SPL", "not a directory"); }, 30, 3,
       " KOPPEL: erweitertes Spool-Verzeichnis konnten nicht angelegt werden", true,
       [](T, S) { return "24370305.SPL: access denied"; }},
      {"OutboundUnderMissingDirectory",
       [](Tree& t, kt::Setup& s) { s.Ini->Set("Outbound=", t.Dos("MCM/NONE/OUT")); }, nullptr, 31, 3,
       " KOPPEL-Fehler: Outbound-Verzeichnis konnten nicht angelegt werden", true,
       [](T t, S) { return t.Dos("MCM/NONE/OUT") + ".: path not found"; }},
      {"OutboundLongerThanAPath",
       [](Tree& t, kt::Setup& s) { s.Ini->Set("Outbound=", t.Dos("MCM") + "\\" + std::string(65, 'O')); },
       nullptr, 31, 3, " KOPPEL-Fehler: Outbound-Verzeichnis konnten nicht angelegt werden", true,
       [](T, S) { return "KOPPEL.INI: Outbound= longer than a path's 79 characters"; }},
      {"FlowFileLongerThanAPath",
       [](Tree& t, kt::Setup& s) { s.Ini->Set("Outbound=", t.Dos("MCM") + "\\" + std::string(50, 'O')); },
       nullptr, 31, 3, " KOPPEL-Fehler: Outbound-Verzeichnis konnten nicht angelegt werden", true,
       [](T t, S) {
         return t.Dos("MCM") + "\\" + std::string(50, 'O') +
                ".\\09850131.FLO: longer than a path's 79 characters";
       }},
  };
  return cases;
}

const char kOldLog[] = "old log\r\n";

}  // namespace

TEST(FatalErrorTest, EveryConfigurationErrorEndsWithItsNumberMessageAndExitCode) {
  for (const FatalCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    Tree tree;
    kt::Setup s(tree);
    if (c.Before) c.Before(tree, s);
    tree.LayOut(s);
    if (c.After) c.After(tree);
    if (!c.LogOpen) tree.WriteFile("XP/0471.TMP", kOldLog);
    RunOptions opts;
    opts.Args = c.Args;
    opts.ExtraEnv = c.Env;
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    ExpectErrorScreen(r, c.Shown);
    EXPECT_EQ(r.Stderr, ErrorLine(c.ErrorNumber, c.Shown, c.About(tree, s)));
    if (c.LogOpen) {
      auto log = tree.LogLines();
      ASSERT_EQ(log.size(), 9u);
      EXPECT_EQ(log[7].substr(10), "  starting mail transfer");
      EXPECT_EQ(log[8], "$ errorlevel " + std::to_string(c.ExitCode));
    } else {
      // Nothing was written to any log.
      EXPECT_EQ(tree.ReadFile("XP/0471.TMP"), kOldLog);
    }
  }
}

TEST(FatalErrorTest, SpoolDirectoriesOfEarlierBoxesStayWhenALaterOneFails) {
  Tree tree;
  kt::Setup s(tree);
  ConfigFile second;
  second.Lines = {"Boxname=2:240/5"};
  s.Boxes.emplace_back("00F00005.BFG", second);
  s.Ini->Add("2:240/5=00F00005");
  tree.LayOut(s);
  // Whichever box comes first in the search, the file blocks one of them.
  tree.WriteFile("XP/00F00005.SPL", "x");
  RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(tree.LogLines().back(), "$ errorlevel 3");
}

TEST(FatalErrorTest, AKeyWaitingEndsThePauseAtOnce) {
  Tree tree;
  kt::Setup s(tree);
  s.Boxes.clear();
  tree.LayOut(s);
  auto start = std::chrono::steady_clock::now();
  RunResult r = tree.Run();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.ExitCode, 9);
  // Without the key the pause lasts 29 to 30 seconds.
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Standard input at its end (cron, </dev/null) brings no key any more: the
// pause ends at once. Within the watchdog's 10 seconds, where the pause
// would last 30.
TEST(FatalErrorTest, AnInputAtItsEndEndsThePauseAtOnce) {
  struct Case {
    const char* Label;
    bool DevNull;  // </dev/null, else a pipe closed before anything is read
  };
  const Case cases[] = {{"</dev/null", true}, {"a pipe at its end", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Tree tree;
    kt::Setup s(tree);
    s.Ini.reset();
    tree.LayOut(s);
    RunOptions opts;
    opts.Stdin = "";
    opts.TimeoutSeconds = 10;
    if (c.DevNull) opts.Wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"};
    Koppel run(tree, opts);
    run.CloseInput();
    RunResult r = run.Wait();
    ASSERT_FALSE(r.TimedOut) << "the pause waited for a key that cannot come";
    EXPECT_EQ(r.ExitCode, 9);
    EXPECT_EQ(r.Stderr,
              "koppel: error 92: Fehler beim Lesen der KOPPEL.INI (KOPPEL.INI: file not found)\n");
  }
}

TEST(FatalErrorTest, LogThatCannotBeWrittenEndsWith81) {
  Tree tree;
  std::string xp = tree.Host("XP").string();
  if (mount("tmpfs", xp.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string Dir;
    ~Unmount() { umount(Dir.c_str()); }
  } unmount{xp};
  kt::Setup s(tree);
  tree.LayOut(s);
  // Fill the disk up.
  {
    std::ofstream fill(tree.Host("XP/FILL.DAT"), std::ios::binary);
    std::string block(4096, 'x');
    while (fill.write(block.data(), block.size())) fill.flush();
  }
  std::string small(1, 'x');
  for (;;) {
    std::ofstream f(tree.Host("XP/FILL.DAT"), std::ios::binary | std::ios::app);
    if (!f.write(small.data(), 1) || !f.flush()) break;
  }
  RunResult r = tree.Run();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 255);
  ExpectErrorScreen(r, " KOPPEL-Fehler: Fehler beim Schreiben der LOG-Datei");
  EXPECT_EQ(r.Stderr, ErrorLine(81, " KOPPEL-Fehler: Fehler beim Schreiben der LOG-Datei",
                                "0471.TMP: write error or disk full: no space left on device"));
}

// The errors of the sorting and receiving phases name the move that
// failed; the screen and the log keep their texts.
TEST(FatalErrorTest, AFailedMoveIsNamedWithItsSourceAndTarget) {
  struct Case {
    const char* Name;
    std::function<void(Tree&, kt::Setup&)> Prepare;
    std::vector<std::pair<std::string, std::string>> Env;
    int ErrorNumber;
    const char* Shown;
    std::function<std::string(const Tree&)> About;
  };
  const Case cases[] = {
      {"a packet into a spool directory that refuses it",
       [](Tree& t, kt::Setup&) { t.WriteFile("MCM/IN/1D3F22A0.PKT", std::string(100, 'p')); },
       {{"KOPPEL_FAULTS", "fail@1/rename=5~.spl"}}, 10,
       " KOPPEL: Fehler beim Verschieben in erweitertes Spool-Verzeichnis",
       // Found when the batch's copies take their names: the target as the
       // copy's record names it, expanded.
       [](const Tree& t) {
         return t.Dos("MCM/IN/1D3F22A0.PKT") + " -> " + t.Dos("XP/24370305.SPL/1D3F22A0.PKT") +
                ": target not created";
       }},
      {"a file to an InPath that is not there",
       [](Tree& t, kt::Setup& s) {
         t.WriteFile("MCM/IN/NODELIST.Z54", "nodelist");
         s.Command.Set("InPath=", t.Dos("XP/NOFILES") + "\\");
       },
       {}, 11, " KOPPEL-Fehler: Fehler beim Verschieben ins FILES-Verzeichnis",
       [](const Tree& t) {
         return t.Dos("MCM/IN/NODELIST.Z54") + " -> " + t.Dos("XP/NOFILES/NODELIST.Z54") +
                ": target not created: no such file or directory";
       }},
      {"mail to a MailPath that is not there",
       [](Tree& t, kt::Setup& s) {
         t.WriteFile("XP/24370305.SPL/0985011E.MO1", "bundle");
         s.Command.Set("MailPath=", t.Dos("XP/NOSPOOL") + "\\");
       },
       {}, 12, " KOPPEL-Fehler: Fehler beim Verschieben ins SPOOL-Verzeichnis",
       [](const Tree& t) {
         return "24370305.SPL\\0985011E.MO1 -> " + t.Dos("XP/NOSPOOL/0985011E.MO1") +
                ": target not created: no such file or directory";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree;
    kt::Setup s(tree);
    c.Prepare(tree, s);
    tree.LayOut(s);
    RunOptions opts;
    opts.ExtraEnv = c.Env;
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    ExpectErrorScreen(r, c.Shown);
    EXPECT_EQ(tree.LogLines().back(), "$ errorlevel 1");
    EXPECT_EQ(r.Stderr, ErrorLine(c.ErrorNumber, c.Shown, c.About(tree)));
  }
}

namespace {

// A mount for the time of a test, taken off again by the destructor: a
// tmpfs (options, flags), or a folder bound onto itself read-only.
struct Mount {
  std::string Where;
  bool Done = false;
  Mount(const std::string& where, const char* options, unsigned long flags) : Where(where) {
    Done = mount("tmpfs", Where.c_str(), "tmpfs", flags, options) == 0;
  }
  explicit Mount(const std::string& where) : Where(where) {
    Done = mount(Where.c_str(), Where.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (Done && mount(nullptr, Where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      umount2(Where.c_str(), MNT_DETACH);
      Done = false;
    }
  }
  ~Mount() {
    if (Done) umount2(Where.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
};

}  // namespace

// DOS's codes say "access denied" or "target not created" for a read-only
// file system, a full one and a permission refused alike: the line gives
// the host's own reason after them.
TEST(FatalErrorTest, TheHostsReasonFollowsWhatDosSays) {
  enum class Spoil { ReadOnly, NoInode, NoWrite, BoundReadOnly };
  struct Case {
    const char* Name;
    const char* Where;  // the folder spoilt
    Spoil How;
    const char* LogNew;  // LogNew=, or null for the standard one
    int ErrorNumber;
    int ExitCode;
    const char* Shown;
    std::function<std::string(const Tree&)> About;
  };
  auto packetMove = [](const std::string& why) {
    return [why](const Tree& t) {
      return t.Dos("MCM/IN/1D3F22A0.PKT") + " -> 24370305.SPL\\1D3F22A0.PKT: target not created: " + why;
    };
  };
  const char* spool = " KOPPEL: Fehler beim Verschieben in erweitertes Spool-Verzeichnis";
  const Case cases[] = {
      {"a spool on a read-only disk", "XP/24370305.SPL", Spoil::ReadOnly, nullptr, 10, 1, spool,
       packetMove("read-only file system")},
      {"a spool on a disk with no room for another file", "XP/24370305.SPL", Spoil::NoInode, nullptr, 10,
       1, spool, packetMove("no space left on device")},
      {"the log in a folder on a read-only disk", "XP/LOG", Spoil::ReadOnly, "LOG\\0471.TMP", 80, 255,
       " KOPPEL-Fehler: Fehler bei Anlegen der LOG-Datei",
       [](const Tree&) { return std::string("LOG\\0471.TMP: access denied: read-only file system"); }},
      {"CrossPoint's directory on a read-only disk", "XP", Spoil::BoundReadOnly, nullptr, 32, 3,
       " KOPPEL-Fehler: Fehler beim Anlegen der KOPPEL.JRN",
       [](const Tree&) {
         return std::string("KOPPEL.JRN: cannot be created or written: read-only file system");
       }},
      // Last: it needs a way to drop a privileged user's right to write anywhere.
      {"a spool it may not write to", "XP/24370305.SPL", Spoil::NoWrite, nullptr, 10, 1, spool,
       packetMove("permission denied")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tree tree;
    kt::Setup s(tree);
    if (c.LogNew) s.Command.Set("LogNew=", c.LogNew);
    tree.LayOut(s);
    tree.WriteFile("MCM/IN/1D3F22A0.PKT", std::string(100, 'p'));
    tree.MakeDir(c.Where);
    const std::string where = tree.Host(c.Where).string();
    RunOptions opts;
    std::optional<Mount> mounted;
    switch (c.How) {
      case Spoil::ReadOnly: mounted.emplace(where, "size=64k", MS_RDONLY); break;
      case Spoil::NoInode: mounted.emplace(where, "size=64k,nr_inodes=1", 0); break;
      case Spoil::BoundReadOnly: mounted.emplace(where); break;
      case Spoil::NoWrite:
        ASSERT_EQ(chmod(where.c_str(), 0555), 0);
        // A privileged user writes anywhere: the run goes without its
        // capabilities, as the owner the modes then hold for.
        if (geteuid() == 0) {
          std::string setpriv;
          for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
            if (access(p, X_OK) == 0) setpriv = p;
          opts.Wrapper = {setpriv, "--inh-caps=-all", "--bounding-set=-all"};
          if (setpriv.empty() ||
              std::system((setpriv + " --inh-caps=-all --bounding-set=-all true 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "setpriv cannot drop the capabilities here";
        }
        break;
    }
    if (mounted && !mounted->Done) GTEST_SKIP() << "cannot mount here";
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    ExpectErrorScreen(r, c.Shown);
    EXPECT_EQ(r.Stderr, ErrorLine(c.ErrorNumber, c.Shown, c.About(tree)));
    if (c.How == Spoil::NoWrite) chmod(where.c_str(), 0755);
  }
}

// A run cut short in the hand-over whose journal the next run cannot
// settle (nothing it wrote can be deleted): error 33, and the journal stays
// for the next try.
TEST(FatalErrorTest, AJournalThatCannotBeSettledIsNamed) {
  auto layOut = [](Tree& t) {
    kt::Setup s(t);
    t.WriteFile("XP/24153012.PKT", std::string(200, 'p'));
    s.Command.Add("Send=24153012.PKT");
    t.LayOut(s);
  };
  // A whole run tells where the packet's copy gets its name in the outbound.
  Tree whole;
  layOut(whole);
  RunOptions traced;
  traced.ExtraEnv = {{"KOPPEL_FAULT_TRACE", whole.Host("trace").string()}};
  ASSERT_EQ(whole.Run(traced).ExitCode, 0);
  const std::vector<std::string> calls = SplitLines(whole.ReadFile("trace"));
  size_t placed = 0;
  for (size_t i = 0; i < calls.size() && placed == 0; ++i)
    if (calls[i].find(" rename ") != std::string::npos &&
        calls[i].find("\\MCM\\OUT.\\") != std::string::npos)
      placed = i + 1;
  ASSERT_GT(placed, 0u);

  Tree tree;
  layOut(tree);
  RunOptions crash;
  crash.ExtraEnv = {{"KOPPEL_FAULTS", "crash@" + std::to_string(placed + 1)}};
  ASSERT_EQ(tree.Run(crash).Signal, SIGKILL);
  ASSERT_TRUE(tree.Exists("XP/KOPPEL.JRN"));

  RunOptions settle;
  settle.ExtraEnv = {{"KOPPEL_FAULTS", "fail@1+/delete=5"}};
  RunResult r = tree.Run(settle);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 3);
  const char* shown = " KOPPEL: Abgebrochener Netzanruf konnte nicht zurückgenommen werden"_cp437;
  ExpectErrorScreen(r, shown);
  EXPECT_EQ(r.Stderr,
            ErrorLine(33, shown,
                      "KOPPEL.JRN: the run cut short cannot be taken back; kept for the next try"));
  EXPECT_TRUE(tree.Exists("XP/KOPPEL.JRN"));
}

// A journal that another run holds: error 34, and the journal stays.
TEST(FatalErrorTest, AJournalHeldByAnotherRunIsNamed) {
  Tree tree;
  tree.LayOutStandard();
  tree.WriteFile("XP/KOPPEL.JRN", "");
  int fd = open(tree.Host("XP/KOPPEL.JRN").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  RunResult r = tree.Run();
  close(fd);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 3);
  const char* shown = " KOPPEL-Fehler: KOPPEL läuft bereits in diesem Verzeichnis"_cp437;
  ExpectErrorScreen(r, shown);
  EXPECT_EQ(r.Stderr, ErrorLine(34, shown, "KOPPEL.JRN: held by a run that is still working"));
  EXPECT_FALSE(tree.LogExists());
  EXPECT_TRUE(tree.Exists("XP/KOPPEL.JRN"));
}

namespace {

// A setup whose netcall sends count files by their paths.
kt::Setup SendingSetup(Tree& tree, int count) {
  kt::Setup s(tree);
  for (int i = 0; i < count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "F%03d.TXT", i);
    tree.WriteFile(std::string("DATA/") + name, std::string(1000, 'd'));
    s.Command.Add("Send=" + tree.Dos(std::string("DATA/") + name));
  }
  return s;
}

}  // namespace

TEST(FatalErrorTest, LogThatCannotBeClosedEndsWith82) {
  // Every line reached the disk when it was written; only the close fails.
  // That is after the hand-over, which stays: "sent, receive error".
  Tree tree;
  tree.LayOut(SendingSetup(tree, 3));
  RunOptions opts;
  opts.ExtraEnv = {{"KOPPEL_FAULTS", "fail@1/close=5~0471.TMP"}};
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1);
  ExpectErrorScreen(r, " KOPPEL-Fehler: Fehler beim Schließen der LOG-Datei"_cp437);
  EXPECT_EQ(r.Stderr, ErrorLine(82, " KOPPEL-Fehler: Fehler beim Schließen der LOG-Datei"_cp437,
                                "0471.TMP: access denied"));
  // Whole up to the exit line; the errorlevel line finds the log closed.
  auto log = tree.LogLines();
  ASSERT_EQ(log.size(), 13u);
  EXPECT_EQ(MaskTime(log.back()), "- HH:MM:SS  exiting");
  EXPECT_EQ(tree.ReadFile("MCM/OUT/09850131.FLO"),
            tree.Dos("DATA/F000.TXT") + "\r\n" + tree.Dos("DATA/F001.TXT") + "\r\n" +
                tree.Dos("DATA/F002.TXT") + "\r\n");
  // The hand-over is kept: McMail is told to rescan.
  EXPECT_TRUE(tree.Exists("MCM/SEMA/MCMSCAN.ALL"));
}

// --- Run-time errors ---------------------------------------------------------

namespace {

// Rows 1..16, columns 1 to 67, against the exit handler's box; the DOSError
// row and the error address are checked by their form.
// shownCode: the run-time error's own code, whatever the process ends with.
void ExpectRunErrorBox(const RunResult& r, int shownCode) {
  auto box = ExitBox(true, 0, 0, shownCode, 0, "XXXX:XXXX");
  ASSERT_EQ(box.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    std::string cells = Cp437(Row(r, i + 1)).substr(0, 67);
    if (i == 7) {
      EXPECT_TRUE(std::regex_match(cells, std::regex("│DOSError :    <[ -]*[0-9]+> {46}│"_cp437))) << Utf8(cells);
    } else if (i == 12) {
      EXPECT_TRUE(std::regex_match(cells, std::regex("│ErrorAddress: <[0-9A-F]{4}:[0-9A-F]{4}> {40}│"_cp437)))
          << Utf8(cells);
    } else {
      EXPECT_EQ(Utf8(cells), box[i]) << "row " << i + 1;
    }
  }
}

}  // namespace

TEST(RunTimeErrorTest, MissingSemaphoreDirectoryEndsWithTheDosCodeAndTheBox) {
  Tree tree;
  kt::Setup s(tree);
  s.Ini->Set("Semaphore=", tree.Dos("MCM/NOSEMA"));
  tree.LayOut(s);
  RunResult r = tree.Run();
  ASSERT_FALSE(r.TimedOut);
  // Path not found, after the hand-over: "sent, receive error", so that
  // CrossPoint does not send its mail twice.
  EXPECT_EQ(r.ExitCode, 1);
  // The box names the error (3, path not found), not the exit code.
  ExpectRunErrorBox(r, 3);
  // Standard error gives the error's own code, which the exit code does not.
  EXPECT_TRUE(std::regex_match(r.Stderr, std::regex("koppel: run-time error 3 at [0-9A-F]{4}:[0-9A-F]{4}: "
                                                    "path not found\n")))
      << r.Stderr;
  // The box covers columns 1 to 67 of rows 1 to 16; the frame's remains
  // show around it, with the last phase's title.
  const std::string rule = Repeat("─"_cp437, 62);
  auto rightOfBox = [&](int row) {
    std::string cells = Cp437(Row(r, row));
    return cells.size() > 67 ? cells.substr(67) : std::string();
  };
  EXPECT_EQ(rightOfBox(5), "───┐"_cp437);
  EXPECT_EQ(rightOfBox(6), "005│"_cp437);
  EXPECT_EQ(rightOfBox(7), "───┤"_cp437);
  EXPECT_EQ(rightOfBox(8), "   │"_cp437);
  for (int row = 10; row <= 16; ++row) EXPECT_EQ(rightOfBox(row), "   │"_cp437) << row;
  EXPECT_EQ(Row(r, 17), Utf8("       ├"_cp437 + rule + "┤"_cp437));
  EXPECT_EQ(Row(r, 18), Utf8("       │ McMail --> Crosspoint"_cp437 + std::string(32, ' ') + "EMPFANG │"_cp437));
  EXPECT_EQ(Row(r, 19), Utf8("       │"_cp437 + std::string(62, ' ') + "│"_cp437));
  EXPECT_EQ(Row(r, 20), Utf8("       │"_cp437 + std::string(62, ' ') + "│"_cp437));
  EXPECT_EQ(Row(r, 21), Utf8("       └"_cp437 + rule + "┘"_cp437));
  EXPECT_EQ(Row(r, 22), "");
  // The log was closed before.
  auto log = tree.LogLines();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(MaskTime(log.back()), "- HH:MM:SS  exiting");
}

TEST(RunTimeErrorTest, TheOpenLogIsWrittenOutWhenTheRunEndsByARunTimeError) {
  // The header of an inbound packet cannot be read: a disk error, which the
  // sorting leaves to the run-time checks.
  Tree tree;
  kt::Setup s(tree);
  tree.LayOut(s);
  tree.WriteFile("MCM/IN/0000000A.PKT", std::string(100, 'p'));
  RunOptions opts;
  opts.ExtraEnv = {{"KOPPEL_FAULTS", "fail@1/read=100~MCM\\IN"}};
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  // After the sending phase: "sent, receive error".
  EXPECT_EQ(r.ExitCode, 1);
  ExpectRunErrorBox(r, 100);
  EXPECT_TRUE(std::regex_match(r.Stderr, std::regex("koppel: run-time error 100 at [0-9A-F]{4}:[0-9A-F]{4}: "
                                                    "read error\n")))
      << r.Stderr;
  auto log = tree.LogLines();
  ASSERT_EQ(log.size(), 8u) << Utf8(tree.ReadFile("XP/0471.TMP"));
  EXPECT_EQ(MaskTime(log[7]), "+ HH:MM:SS  starting mail transfer");
  // Written out whole, the last line with its line end.
  std::string bytes = tree.ReadFile("XP/0471.TMP");
  EXPECT_TRUE(bytes.size() > 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0);
}

// --- Test mode ---------------------------------------------------------------

TEST(TestModeTest, NormalEndShowsTheInformationBox) {
  Tree tree;
  tree.LayOutStandard();
  // An existing semaphore file: the last directory search succeeds.
  tree.WriteFile("MCM/SEMA/MCMSCAN.ALL", "");
  RunOptions opts;
  opts.KoppelTest = "ON";
  opts.Stdin = std::string(80, '\r');
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0);
  auto box = ExitBox(false, 0, 0, 0, 0);
  ASSERT_EQ(box.size(), 13u);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Row(r, i + 1), box[i]) << "row " << i + 1;
  for (int row = 14; row <= 25; ++row) EXPECT_EQ(Row(r, row), "") << row;
  EXPECT_EQ(tree.LogLines().size(), 10u);
}

TEST(TestModeTest, FatalErrorAsksForAKeyThenShowsTheBoxOverTheErrorBox) {
  // Four keys: one for the copy-error prompt, the pause takes at most two,
  // the last answers the box. Had the pause taken more, the run would hang.
  Tree tree;
  kt::Setup s(tree);
  s.Boxes.clear();
  tree.LayOut(s);
  RunOptions opts;
  opts.KoppelTest = "ON";
  opts.Stdin = "\r\r\r\r";
  opts.TimeoutSeconds = 60;
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 9);
  auto box = ExitBox(false, 0, 93, 9, 0);
  for (int i = 0; i < 13; ++i) {
    std::string row = Row(r, i + 1);
    if (i == 7) continue;  // DOSError: whatever the search for the box files left
    std::string expected = box[i];
    if (i == 9) expected += Utf8(Repeat("─"_cp437, 9) + "┐"_cp437);
    if (i == 10) expected += std::string(9, ' ') + Utf8("│"_cp437);
    if (i == 11) expected += Utf8(Repeat("─"_cp437, 9) + "┘"_cp437);
    EXPECT_EQ(row, expected) << "row " << i + 1;
  }
  EXPECT_EQ(Row(r, 14), "");
}

TEST(TestModeTest, RunTimeErrorInTestModeShowsTheErrorBox) {
  Tree tree;
  kt::Setup s(tree);
  s.Ini->Set("Semaphore=", tree.Dos("MCM/NOSEMA"));
  tree.LayOut(s);
  RunOptions opts;
  opts.KoppelTest = "ON";
  opts.Stdin = std::string(80, '\r');
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 1);
  ExpectRunErrorBox(r, 3);
}

// The line on standard error is in the locale's characters, as the screen:
// UTF-8 there, an ASCII stand-in in the C locale.
TEST(FatalErrorTest, TheLineIsInTheLocalesCharacters) {
  const struct {
    const char* Locale;
    std::string Message;
  } cases[] = {
      {"C.UTF-8", U8(u8"Falsche Anzahl von Adress-Einträgen in der KOPPEL.INI")},
      {"C", "Falsche Anzahl von Adress-Eintragen in der KOPPEL.INI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locale);
    Tree tree;
    kt::Setup s(tree);
    s.Ini->Remove("2:2437/305=");
    tree.LayOut(s);
    RunOptions opts;
    opts.ExtraEnv = {{"LC_ALL", c.Locale}};
    RunResult r = tree.Run(opts);
    EXPECT_EQ(r.ExitCode, 9);
    EXPECT_EQ(r.Stderr, "koppel: error 97: " + c.Message +
                            " (24370305.BFG: no address line for it in KOPPEL.INI)\n");
  }
}
