// The native koppel and KOPPEL.EXE under DOSBox on the same trees: the
// same files in the same places, the same flow-file and log lines, the
// same exit code and final screen, the same keys taken; and under DOS the
// cursor-shape bytes as a run leaves them. Each test is one DOSBox start
// with its scenarios run one after the other.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "support/netcall_util.h"
#include "support/packet.h"

using dt::Ending;
using dt::Scenario;

namespace {

const kt::PacketAddress Boss{2, 2437, 305, 0};

Scenario Make(const char* name, std::function<void(kt::Tree&, kt::Setup&)> prepare,
              Ending end = Ending::Normal) {
  Scenario s;
  s.Name = name;
  s.Prepare = std::move(prepare);
  s.End = end;
  return s;
}

void Send(kt::Setup& s, const std::string& entry) { s.Command.Add("Send=" + entry); }

// Runs the scenarios in one DOSBox start and compares each.
#define DIFFERENTIAL(scenarios)                                   \
  dt::Differential d(scenarios);                                  \
  RUN_DIFFERENTIAL(d);                                            \
  std::printf("DOSBox start: %.2f s\n", d.DosSeconds());          \
  d.CompareAll()

}  // namespace

TEST(DifferentialTest, SyntaxOutput) {
  std::vector<Scenario> s;
  s.push_back(Make("no argument", nullptr, Ending::Syntax));
  s.back().Args = {};
  s.push_back(Make("two arguments", nullptr, Ending::Syntax));
  s.back().Args = {"FIDO.CFG", "MORE"};
  s.back().ShapeBefore[0] = 0x07;
  s.back().ShapeBefore[1] = 0x06;
  // DOS's way to ask a program how it is called.
  s.push_back(Make("/? as the argument", nullptr, Ending::Syntax));
  s.back().Args = {"/?"};
  s.push_back(Make("NORDIK set", nullptr, Ending::Syntax));
  s.back().Args = {};
  s.back().Nordik = "NORDIK_ENTWICKLERMODUS";
  s.push_back(Make("NORDIK in lower case", nullptr, Ending::Syntax));
  s.back().Args = {};
  s.back().Nordik = "nordik_entwicklermodus";
  // The exit handler's box after the syntax takes one key, and a second
  // one waiting; the third stays.
  s.push_back(Make("syntax in test mode", nullptr, Ending::Syntax));
  s.back().Args = {};
  s.back().KoppelTest = "ON";
  s.back().Keys = 3;
  DIFFERENTIAL(s);
}

TEST(DifferentialTest, WholeNetcall) {
  std::vector<Scenario> s;
  // All three phases: every kind of send entry, inbound sorting by prefix
  // and by packet destination over three boxes, received files into
  // InPath and the called box's spool into MailPath.
  s.push_back(Make("send, sort and receive", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 1200));
    t.WriteFile("XP/24153013.PKT", kt::BuildPacket(Boss, 60));
    t.WriteFile("XP/24153014.PKT", kt::BuildPacket(Boss, 61));
    t.WriteFile("XP/449BFEDB.TH1", nc::Bytes(5000, 'B'));
    t.WriteFile("XP/449BFEDB.THA", nc::Bytes(5000, 'C'));
    t.WriteFile("XP/09850131.REQ", "NODELIST\r\nFILES\r\n");
    t.WriteFile("XP/UPLOAD/BRIEF.TXT", nc::Bytes(3000, 'A'));
    for (const char* e : {"24153012.PKT", "24153013.PKT", "24153014.PKT", "449BFEDB.TH1",
                          "449BFEDB.THA", "09850131.REQ"})
      Send(setup, e);
    Send(setup, t.Dos("XP/UPLOAD/BRIEF.TXT"));

    nc::SecondBox(setup);
    nc::BigNetBox(setup);
    setup.Command.Set("Called=", "2:2400/10");
    const std::pair<const char*, std::string> inbound[] = {
        {"0985011E.MO0", "bundle main"},
        {"0000F001.TUA", "bundle second"},
        {"12345678.WE3", "bundle nobody's"},
        {"1111AAAA.FR7", "bundle big"},
        {"0000F001.MO_", "odd last character"},
        {"0000F001.MO", "no last character"},
        {"FILE.ZIP", "a file"},
        {"NODELIST.ZIP", nc::Bytes(20000, 'N')},
        {"FILES.LST", "new list"},
        {"0000000A.PKT", kt::BuildPacket({2, 2400, 10, 0}, 300)},
        {"0000000B.PKT", kt::BuildPacket({2, 2400, 10, 3}, 300)},
        {"0000000C.PKT", kt::BuildPacket({2, 240, 6, 0}, 300)},
        {"0000000D.PKT", kt::BuildPacket({2, 2400, 10, 0}, 40)},
        {"0000000E.PKT", kt::BuildPacket({1, 2400, 10, 0}, 300)},
        {"0000000F.PKT", kt::BuildPacket({2, 2437, 305, 12}, 58)},
    };
    for (const auto& [name, bytes] : inbound) t.WriteFile(std::string("MCM/IN/") + name, bytes);
    t.WriteFile("XP/FILES/FILES.LST", "list of last week");
    t.WriteFile("XP/24000010.SPL/0000AAAA.PKT", "packet to take up");
    t.WriteFile("XP/24000010.SPL/0000AAAA.WE1", "bundle to take up");
    t.WriteFile("XP/24370305.SPL/0000BBBB.PKT", "packet that waits");
  }));
  // Names already taken in the outbound, a spool directory and MailPath.
  s.push_back(Make("names taken", [](kt::Tree& t, kt::Setup& setup) {
    nc::SecondBox(setup);
    const std::string out = t.Dos("MCM/OUT") + ".";
    t.WriteFile("MCM/OUT/0001A2B3.PKT", "unsent packet");
    t.WriteFile("MCM/OUT/0001A2B4.PKT", "another unsent packet");
    t.WriteFile("MCM/OUT/449BFEDB.TH1", "unsent bundle");
    t.WriteFile("MCM/OUT/09850131.FLO", "^" + out + "\\0001A2B3.PKT\r\n");
    t.WriteFile("XP/0001A2B3.PKT", kt::BuildPacket(Boss, 700));
    t.WriteFile("XP/449BFEDB.TH1", "new bundle");
    Send(setup, "0001A2B3.PKT");
    Send(setup, "449BFEDB.TH1");
    t.WriteFile("XP/24000010.SPL/0000F001.TUA", "last week");
    t.WriteFile("XP/24000010.SPL/0000F001.TUB", "the week before");
    t.WriteFile("XP/24000010.SPL/0000F001.TH9", "older");
    t.WriteFile("XP/24000010.SPL/1D3F22A1.PKT", "older packet");
    t.WriteFile("MCM/IN/0000F001.TUA", "this week");
    t.WriteFile("MCM/IN/0000F001.TH9", "thursday");
    t.WriteFile("MCM/IN/1D3F22A1.PKT", kt::BuildPacket({2, 2400, 10, 0}, 400));
    t.WriteFile("XP/SPOOL/0985011E.TH0", "not taken up");
    t.WriteFile("XP/SPOOL/1D3F22A0.PKT", "not taken up either");
    t.WriteFile("MCM/IN/0985011E.TH0", "new bundle");
    t.WriteFile("MCM/IN/1D3F22A0.PKT", kt::BuildPacket({2, 2437, 305, 12}, 300));
  }));
  s.push_back(Make("extended names and a request to extend", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("ExtendedFilenames=", "JA");
    t.WriteFile("XP/0000FFFE.MO1", "digit");
    t.WriteFile("XP/0000FFFE.MOA", "letter");
    t.WriteFile("MCM/OUT/09850131.REQ", "FILES\r\n");
    t.WriteFile("XP/09850131.REQ", "NODELIST\r\nALLFILES\r\n");
    for (const char* e : {"0000FFFE.MO1", "0000FFFE.MOA", "09850131.REQ"}) Send(setup, e);
  }));
  // Flow files of another flavour renamed, and one that stays.
  s.push_back(Make("crash flavour takes the FLO", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("Called=", "2:2437/306");
    setup.Ini->Add("CrashFlavour=Crash");
    t.WriteFile("MCM/OUT/09850132.FLO", "old FLO\r\n");
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
  }));
  s.push_back(Make("immediate flavour beside a CLO", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("Called=", "2:2437/306");
    setup.Ini->Add("CrashFlavour=Immediate");
    t.WriteFile("MCM/OUT/09850132.FLO", "old FLO\r\n");
    t.WriteFile("MCM/OUT/09850132.CLO", "old CLO\r\n");
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
  }));
  // The outbound directories of a point and of another zone are made.
  s.push_back(Make("a point's outbound", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("Called=", "2:2437/305.12");
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
  }));
  s.push_back(Make("another zone's outbound", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("Called=", "1:105/42");
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
  }));
  s.push_back(Make("two inbound directories", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Add("Inbound=" + t.Dos("MCM/IN2"));
    for (const char* n : {"0985011E.SU1", "0985011E.SU2", "AAAAAAA1.PKT"})
      t.WriteFile(std::string("MCM/IN2/") + n, kt::BuildPacket(Boss, 200));
    for (const char* n : {"0985011E.MO1", "0985011E.MO2", "AAAAAAA2.PKT"})
      t.WriteFile(std::string("MCM/IN/") + n, kt::BuildPacket(Boss, 200));
  }));
  // Entries that cannot be handed over end the completed run with 2.
  s.push_back(Make("entries not there", [](kt::Tree& t, kt::Setup& setup) {
    for (const char* e : {"24153012.PKT", "449BFEDB.TH1", "09850131.REQ", "UPLOAD\\BRIEF.TXT"})
      Send(setup, e);
    t.WriteFile("XP/24153099.PKT", kt::BuildPacket(Boss, 300));
    Send(setup, "24153099.PKT");
  }));
  // A source opened for reading and writing, as the copy opens it, is
  // refused when read-only; a request is then entered by its name.
  s.push_back(Make("entries not readable", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    t.WriteFile("XP/449BFEDB.TH1", kt::BuildPacket(Boss, 500));
    t.WriteFile("XP/09850131.REQ", kt::BuildPacket(Boss, 500));
    t.WriteFile("XP/24153099.PKT", kt::BuildPacket(Boss, 300));
    for (const char* e : {"24153012.PKT", "449BFEDB.TH1", "09850131.REQ", "24153099.PKT"})
      Send(setup, e);
  }));
  s.back().After = [](kt::Tree& t) {
    for (const char* f : {"XP/24153012.PKT", "XP/449BFEDB.TH1", "XP/09850131.REQ"})
      chmod(t.Host(f).c_str(), 0444);
  };
  // Names as the host has them: lower case, longer than DOS allows, hidden.
  s.push_back(Make("names DOS does not write", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("LogNew=", "netcall.log");
    t.WriteFile("MCM/IN/nodelist.zip", "nodelist");
    t.WriteFile("MCM/IN/0985011e.mo1", "bundle");
    t.WriteFile("MCM/IN/nodelistfile.zip", "long nodelist");
    t.WriteFile("MCM/IN/README.TEXT", "readme");
    t.WriteFile("MCM/IN/.HIDDEN", "hidden");
    t.WriteFile("XP/24153012.pkt", kt::BuildPacket(Boss, 300));
    Send(setup, "24153012.PKT");
  }));
  s.push_back(Make("no free bundle name in the outbound", [](kt::Tree& t, kt::Setup& setup) {
    for (char c = '0'; c <= '9'; ++c) t.WriteFile(std::string("MCM/OUT/449BFEDB.TH") + c, "old");
    t.WriteFile("XP/449BFEDB.TH1", "new bundle");
    Send(setup, "449BFEDB.TH1");
  }));
  s.push_back(Make("no InPath, no MailPath", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Remove("InPath=").Remove("MailPath=");
    t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
    t.WriteFile("XP/24370305.SPL/0985011E.TH0", "bundle");
  }));
  // The end of the run: semaphore names, files and directories that are
  // there already, and an empty semaphore directory.
  // A flow file that cannot be opened fails the entry; the hand-over is
  // taken back.
  s.push_back(Make("a directory in the flow file's place", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/README.TXT", "hello");
    Send(setup, t.Dos("XP/README.TXT"));
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
    t.MakeDir("MCM/OUT/09850131.FLO");
  }));
  // Another mailer's busy flag for the node: nothing is handed over; one
  // older than BusyAge= is replaced, and the run hands over.
  s.push_back(Make("another mailer's busy flag", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Add("BusyWait=0");
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
    Send(setup, t.Dos("XP/KOPPEL.INI"));
    t.WriteFile("MCM/OUT/09850131.BSY", "4711\n");
  }));
  s.push_back(Make("a stale busy flag", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Add("BusyWait=0");
    setup.Ini->Add("BusyAge=1");
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
    t.WriteFile("MCM/OUT/09850131.bsy", "4711\n");
  }));
  // The copy for DOS does not keep stamps.
  s.back().OnBoth = [](const std::filesystem::path& root) {
    const auto flag = root / "MCM/OUT/09850131.bsy";
    std::filesystem::last_write_time(flag, std::filesystem::last_write_time(flag) -
                                               std::chrono::hours(3));
  };
  s.push_back(Make("semaphore names", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Add("Flags=A.SEM,B.SEM,,D.SEM");
    t.WriteFile("MCM/SEMA/B.SEM", "rescan\r\n");
    t.MakeDir("XP/24370305.SPL");
    t.WriteFile("XP/0471.TMP", "old log that must be replaced\r\n");
  }));
  // Cut to 12 characters when read, as the log's name is.
  s.push_back(Make("a semaphore name longer than 12 characters", [](kt::Tree&, kt::Setup& setup) {
    setup.Ini->Add("Flags=ABCDEFGH.SEMX,B.SEM");
  }));
  s.push_back(Make("no semaphore directory named", [](kt::Tree&, kt::Setup& setup) {
    setup.Ini->Set("Semaphore=", "");
  }));
  DIFFERENTIAL(s);
}

TEST(DifferentialTest, FatalErrors) {
  struct Case {
    const char* Name;
    std::function<void(kt::Tree&, kt::Setup&)> Prepare;
    std::function<void(kt::Tree&)> After;
    std::vector<std::string> Args = {"FIDO.CFG"};
  };
  const Case cases[] = {
      {"no box file", [](kt::Tree&, kt::Setup& s) { s.Boxes.clear(); }, nullptr},
      {"a directory named like a box file", [](kt::Tree&, kt::Setup& s) { s.Boxes.clear(); },
       [](kt::Tree& t) { t.MakeDir("XP/FIDO.BFG"); }},
      {"no XPOINT2.CFG", nullptr, [](kt::Tree& t) { std::filesystem::remove(t.Host("XP/XPOINT2.CFG")); }},
      {"main box not in the table",
       [](kt::Tree&, kt::Setup& s) { s.Xpoint2.Set("DefaultFidoBox=", "2:2437/999"); }, nullptr},
      {"command file missing", nullptr, nullptr, {"NOSUCH.CFG"}},
      {"two colours", [](kt::Tree&, kt::Setup& s) { s.Command.Set("Colors=", "$70 $7F"); }, nullptr},
      {"called without node", [](kt::Tree&, kt::Setup& s) { s.Command.Set("Called=", "2:2437"); },
       nullptr},
      {"no KOPPEL.INI", [](kt::Tree&, kt::Setup& s) { s.Ini.reset(); }, nullptr},
      {"no address line", [](kt::Tree&, kt::Setup& s) { s.Ini->Remove("2:2437/305="); }, nullptr},
      {"no outbound", [](kt::Tree&, kt::Setup& s) { s.Ini->Remove("Outbound="); }, nullptr},
      {"outbound at the root", [](kt::Tree&, kt::Setup& s) { s.Ini->Set("Outbound=", "\\"); }, nullptr},
      {"no inbound", [](kt::Tree&, kt::Setup& s) { s.Ini->Remove("Inbound="); }, nullptr},
      {"log in a missing directory",
       [](kt::Tree&, kt::Setup& s) { s.Command.Set("LogNew=", "NODIR\\X.TMP"); }, nullptr},
      {"a file where the spool directory goes", nullptr,
       [](kt::Tree& t) { t.WriteFile("XP/24370305.SPL", "not a directory"); }},
      {"outbound under a missing directory",
       [](kt::Tree& t, kt::Setup& s) { s.Ini->Set("Outbound=", t.Dos("MCM/NONE/OUT")); }, nullptr},
      {"no free bundle name in a spool directory",
       [](kt::Tree& t, kt::Setup& s) {
         nc::SecondBox(s);
         for (char c = 'A'; c <= 'Z'; ++c)
           t.WriteFile(std::string("XP/24000010.SPL/0000F001.TU") + c, "old");
         t.WriteFile("MCM/IN/0000F001.TUA", "new");
       },
       nullptr},
      {"read-only inbound packet",
       [](kt::Tree& t, kt::Setup& s) {
         s.Command.Set("Called=", "2:2437/306");
         nc::SecondBox(s);
         t.WriteFile("MCM/IN/0000000A.PKT", kt::BuildPacket({2, 2400, 10, 0}, 300));
         t.WriteFile("MCM/IN/0000000B.PKT", kt::BuildPacket({2, 2437, 305, 0}, 300));
         t.WriteFile("MCM/IN/0985011E.MO1", "bundle");
       },
       [](kt::Tree& t) { chmod(t.Host("MCM/IN/0000000B.PKT").c_str(), 0444); }},
      {"InPath missing",
       [](kt::Tree& t, kt::Setup& s) {
         s.Command.Set("InPath=", t.Dos("XP/NOPE") + "\\");
         t.WriteFile("MCM/IN/NODELIST.ZIP", "whole file");
       },
       nullptr},
      {"MailPath missing",
       [](kt::Tree& t, kt::Setup& s) {
         s.Command.Set("MailPath=", t.Dos("XP/NOPE") + "\\");
         t.WriteFile("XP/24370305.SPL/0985011E.TH0", "whole file");
       },
       nullptr},
  };
  std::vector<Scenario> s;
  for (const Case& c : cases) {
    auto prepare = c.Prepare;
    s.push_back(Make(c.Name, [prepare](kt::Tree& t, kt::Setup& setup) {
      if (prepare) prepare(t, setup);
      // An old log shows whether the run wrote to it.
      t.WriteFile("XP/0471.TMP", "old log\r\n");
    }, Ending::Fatal));
    s.back().After = c.After;
    s.back().Args = c.Args;
  }
  // The pause takes a key and a second one waiting; a third stays.
  s.push_back(Make("three keys typed", [](kt::Tree&, kt::Setup& setup) { setup.Boxes.clear(); },
                   Ending::Fatal));
  s.back().Keys = 3;
  s.back().ShapeBefore[0] = 0x07;
  s.back().ShapeBefore[1] = 0x06;
  DIFFERENTIAL(s);
}

TEST(DifferentialTest, RunTimeErrors) {
  std::vector<Scenario> s;
  // A semaphore directory that is not there: the DOS error code.
  s.push_back(Make("missing semaphore directory", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Set("Semaphore=", t.Dos("MCM/NOSEMA"));
  }, Ending::RunTimeError));
  s.back().MaskErrorAddress = true;
  DIFFERENTIAL(s);
}

TEST(DifferentialTest, TestMode) {
  std::vector<Scenario> s;
  // Every file operation's trace and the information box, one key each;
  // the keys beyond stay in the buffer.
  s.push_back(Make("normal end", [](kt::Tree& t, kt::Setup&) {
    t.WriteFile("MCM/SEMA/MCMSCAN.ALL", "");
  }));
  s.back().KoppelTest = "ON";
  s.back().Keys = 15;
  s.push_back(Make("a packet sent", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
  }));
  s.back().KoppelTest = "ON";
  s.back().Keys = 40;
  s.push_back(Make("sorted and received", [](kt::Tree& t, kt::Setup&) {
    t.WriteFile("MCM/IN/0985011E.MO1", "bundle");
    t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  }));
  s.back().KoppelTest = "ON";
  s.back().Keys = 80;
  // The copy-error prompt, the pause and the box; the pause and the box
  // each take a second key that waits.
  s.push_back(Make("fatal error", [](kt::Tree&, kt::Setup& setup) { setup.Boxes.clear(); },
                   Ending::Fatal));
  s.back().KoppelTest = "ON";
  s.back().Keys = 6;
  s.push_back(Make("run-time error", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Set("Semaphore=", t.Dos("MCM/NOSEMA"));
  }, Ending::RunTimeError));
  s.back().KoppelTest = "ON";
  s.back().Keys = 15;
  s.back().MaskErrorAddress = true;
  // Only "ON" as written switches test mode on.
  s.push_back(Make("KOPPELTEST in lower case", nullptr));
  s.back().KoppelTest = "on";
  DIFFERENTIAL(s);
}

// CrossPoint's English command file: the English screens of KOPPEL.EXE are
// the native ones, the early look at Language= included (errors before the
// command file is read proper); a command file that is not there keeps
// German, and so does the syntax.
TEST(DifferentialTest, English) {
  auto english = [](std::function<void(kt::Tree&, kt::Setup&)> more) {
    return [more](kt::Tree& t, kt::Setup& setup) {
      setup.Command.Set("Language=", "E");
      if (more) more(t, setup);
    };
  };
  struct Shown {
    size_t Scenario;
    int Row;  // 1-based
    std::string Text;
  };
  std::vector<Scenario> s;
  std::vector<Shown> shown;
  s.push_back(Make("a netcall", english([](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 3000));
    Send(setup, "24153012.PKT");
    t.WriteFile("MCM/IN/0985011E.MO1", "bundle");
    t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  })));
  s.push_back(Make("no box file", english([](kt::Tree&, kt::Setup& setup) { setup.Boxes.clear(); }),
                   Ending::Fatal));
  shown.push_back({s.size() - 1, 11, kt::U8(u8"│ KOPPEL error: No .BFG file found")});
  s.push_back(Make("no KOPPEL.INI", english([](kt::Tree&, kt::Setup& setup) { setup.Ini.reset(); }),
                   Ending::Fatal));
  shown.push_back({s.size() - 1, 11, kt::U8(u8"│ KOPPEL error: Error reading KOPPEL.INI")});
  s.push_back(Make("no command file", english(nullptr), Ending::Fatal));
  s.back().Args = {"NOSUCH.CFG"};
  shown.push_back({s.size() - 1, 11, kt::U8(u8"│ KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG")});
  s.push_back(Make("test mode", english([](kt::Tree& t, kt::Setup&) {
    t.WriteFile("MCM/SEMA/MCMSCAN.ALL", "");
  })));
  s.back().KoppelTest = "ON";
  s.back().Keys = 15;
  shown.push_back({s.size() - 1, 2, kt::U8(u8"│Information from the error handler of KOPPEL 1.0ß005")});
  shown.push_back({s.size() - 1, 12, kt::U8(u8"│Please press a key.")});
  s.push_back(Make("run-time error", english([](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Set("Semaphore=", t.Dos("MCM/NOSEMA"));
  }), Ending::RunTimeError));
  s.back().MaskErrorAddress = true;
  shown.push_back({s.size() - 1, 2, kt::U8(u8"│Error in KOPPEL 1.0ß005")});
  shown.push_back({s.size() - 1, 18, kt::U8(u8"│ McMail --> CrossPoint                              RECEIVING │")});
  s.push_back(Make("syntax", english(nullptr), Ending::Syntax));
  s.back().Args = {};
  shown.push_back({s.size() - 1, 2, kt::U8(u8"KOPPEL   V1.0ß005     (c) KOPPEL-Projekt")});
  DIFFERENTIAL(s);
  for (const Shown& w : shown) {
    SCOPED_TRACE(s[w.Scenario].Name);
    const std::vector<std::string>& screen = d.Dos(w.Scenario).Screen;
    ASSERT_GE(screen.size(), static_cast<size_t>(w.Row));
    EXPECT_NE(screen[w.Row - 1].find(w.Text), std::string::npos) << screen[w.Row - 1];
  }
}
