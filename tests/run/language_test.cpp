// The screen's language: the same runs with CrossPoint's German and with
// its English command file (Language=E). Each final screen is compared with
// the other language's: the texts stand where the German ones stood, every
// other cell is the same, and so are the log, the exit code and standard
// error but for the message; no German word is left on an English screen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screen.h"
#include "support/netcall.h"
#include "support/packet.h"

using namespace kt;

namespace {

const PacketAddress Boss{2, 2437, 305, 0};

// Cells of the final screen from Column on, in code page 437.
struct Mark {
  int Row, Column;
  std::string German, English;
};

std::string Padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

Mark Both(int row, int column, const std::string& german, const std::string& english, size_t width) {
  return {row, column, Padded(german, width), Padded(english, width)};
}

// The phase title at (10,18), the status line at (10,19), the fatal
// error's message row at (6,11), a content line of the exit handler's box.
Mark Title(const char* german, const char* english) {
  return Both(18, 10, german, english, 60);
}
Mark Status(const std::string& german, const std::string& english) {
  return Both(19, 10, german, english, 40);
}
Mark BoxLine(int row, const std::string& german, const std::string& english) {
  return Both(row, 2, german, english, 65);
}

const char* const kSending = "Crosspoint --> McMail                                VERSAND";
const char* const kSendingEn = "CrossPoint --> McMail                                SENDING";
const char* const kReceiving = "McMail --> Crosspoint                                EMPFANG";
const char* const kReceivingEn = "McMail --> CrossPoint                              RECEIVING";

// The banner's end, above the frame.
Mark Banner() { return Both(2, 23, "(c) KOPPEL-Projekt", "(c) KOPPEL project", 18); }

// The netcall line of the standard setup.
Mark NetcallLine() {
  return Both(8, 9, " Netzanruf: \"Fido-Boss\"", " Netcall: \"Fido-Boss\"", 62);
}

struct Fatal {
  int Number;
  std::string German, English;  // the messages; English empty: the German stays
};

struct LanguageCase {
  const char* Name;
  std::function<void(Tree&, kt::Setup&)> Before;
  std::function<void(Tree&)> After;  // on the laid-out tree
  std::vector<std::pair<std::string, std::string>> Env;
  int ExitCode = 0;  // or, with Signal, the signal that ends the run
  int Signal = 0;
  std::vector<Mark> Marks;
  std::optional<Fatal> Error;
  std::optional<std::string> KoppelTest;
  std::string Stdin = "\r";
  std::vector<std::string> Args = {"FIDO.CFG"};
  bool StaysGerman = false;  // the English command file is never read
};

LanguageCase Case(const char* name, std::function<void(Tree&, kt::Setup&)> before,
                  std::function<void(Tree&)> after, std::vector<std::pair<std::string, std::string>> env,
                  int exitCode, int signal, std::vector<Mark> marks, std::optional<Fatal> error = std::nullopt) {
  LanguageCase c;
  c.Name = name;
  c.Before = std::move(before);
  c.After = std::move(after);
  c.Env = std::move(env);
  c.ExitCode = exitCode;
  c.Signal = signal;
  c.Marks = std::move(marks);
  c.Error = std::move(error);
  return c;
}

// Handles a case keeps open while its run goes on.
std::vector<int> HeldOpen;

// The box's message row as the screen shows it: the short prefix for a
// text that would reach the row's last column.
std::string ErrorRow(const std::string& head, const std::string& message) {
  std::string row = head.size() + message.size() >= 71 ? " KOPPEL: " : head;
  return Padded(row + message, 71);
}

std::vector<LanguageCase> Cases() {
  std::vector<LanguageCase> cases;
  // The run broken at McMail's semaphore, after all three phases: the
  // frame as the netcall leaves it before the end clears it.
  cases.push_back(Case("netcall", [](Tree& t, kt::Setup& s) {
                     t.WriteFile("XP/24153012.PKT", BuildPacket(Boss, 800));
                     s.Command.Add("Send=24153012.PKT");
                     t.WriteFile("MCM/IN/0985011E.MO1", "bundle");
                     t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
                   },
                   nullptr, {{"KOPPEL_FAULTS", "break@1/change~mcmscan.all"}}, 1, 0,
                   {Banner(), NetcallLine(),
                    Title(kReceiving, kReceivingEn),
                    Status("Status: Scannvorgang l\x84uft", "Status: Scanning")}));
  // A copy broken off after its first block: the status line with its
  // share done.
  cases.push_back(Case("copy", [](Tree& t, kt::Setup& s) {
                     t.WriteFile("XP/24153012.PKT", BuildPacket(Boss, 5000));
                     s.Command.Add("Send=24153012.PKT");
                   },
                   nullptr, {{"KOPPEL_FAULTS", "break@3/write~.$$$"}}, 0, SIGINT,
                   {Banner(), NetcallLine(), Title(kSending, kSendingEn),
                    Status("Status: 24153012.PKT  -  41% bearbeitet.", "Status: 24153012.PKT  -  41% done.")}));
  // Another mailer's session: the wait on the status line, broken off
  // after its first second.
  cases.push_back(Case("busy wait", [](Tree& t, kt::Setup& s) {
                     s.Ini->Add("BusyWait=20");
                     t.WriteFile("XP/24153012.PKT", BuildPacket(Boss, 500));
                     s.Command.Add("Send=24153012.PKT");
                   },
                   [](Tree& t) { t.WriteFile("MCM/OUT/09850131.BSY", "4711\n"); },
                   {{"KOPPEL_FAULTS", "break@3/rename~.bsy"}}, 0, SIGINT,
                   {Banner(), NetcallLine(), Title(kSending, kSendingEn),
                    Status("Status: Knoten besetzt, warte noch 19 s", "Status: Node busy, waiting 19 s more")}));
  // The exit handler's box after a run-time error, the frame's remains
  // beside it.
  cases.push_back(Case("run-time error", [](Tree& t, kt::Setup& s) { s.Ini->Set("Semaphore=", t.Dos("MCM/NOSEMA")); },
                   nullptr, {}, 1, 0,
                   {BoxLine(2, "Fehler in KOPPEL 1.0\xE1" "005", "Error in KOPPEL 1.0\xE1" "005"),
                    BoxLine(4, "    Bitte wenden Sie sich an den Programmierer und melden Sie",
                            "            Please contact the programmer and report"),
                    BoxLine(5, "                         folgende Daten:", "                       the following data:"),
                    BoxLine(15, "Bitte dr\x81" "cken Sie nun eine Taste.", "Please press a key."),
                    Title(kReceiving, kReceivingEn)}));
  // Test mode: the information box at the end, and a trace prompt.
  const std::vector<Mark> infoBox = {
      BoxLine(2, "Informationen der Fehlerroutine von KOPPEL 1.0\xE1" "005",
              "Information from the error handler of KOPPEL 1.0\xE1" "005"),
      Both(10, 17, "no error occured>", "no error occurred>", 50),
      BoxLine(12, "Bitte dr\x81" "cken Sie nun eine Taste.", "Please press a key.")};
  cases.push_back(Case("test mode's box", [](Tree& t, kt::Setup&) { t.WriteFile("MCM/SEMA/MCMSCAN.ALL", ""); },
                   nullptr, {}, 0, 0, infoBox));
  cases.back().KoppelTest = "ON";
  cases.back().Stdin = std::string(80, '\r');
  cases.push_back(Case("test mode's trace", [](Tree& t, kt::Setup& s) {
                     t.WriteFile("XP/24153012.PKT", BuildPacket(Boss, 500));
                     s.Command.Add("Send=24153012.PKT");
                   },
                   nullptr, {{"KOPPEL_FAULTS", "break@1/open~24153012.pkt"}}, 0, SIGINT,
                   {Both(1, 1, "DATEI : O 24153012.PKT <TASTE>", "FILE : O 24153012.PKT <KEY>", 80),
                    Banner(), NetcallLine(), Title(kSending, kSendingEn)}));
  cases.back().KoppelTest = "ON";
  cases.back().Stdin = std::string(80, '\r');
  // The syntax screen reads no command file.
  cases.push_back(Case("syntax", nullptr, nullptr, {}, 0, 0, {}));
  cases.back().Args = {};
  cases.back().StaysGerman = true;

  struct FatalCase {
    const char* Name;
    std::function<void(Tree&, kt::Setup&)> Before;
    std::function<void(Tree&)> After;
    std::vector<std::pair<std::string, std::string>> Env;
    int ExitCode;
    Fatal Error;
    std::vector<std::string> Args = {"FIDO.CFG"};
  };
  const FatalCase fatal[] = {
      {"no box file", [](Tree&, kt::Setup& s) { s.Boxes.clear(); }, nullptr, {}, 9,
       {93, "Keine .BFG-Datei gefunden", "No .BFG file found"}},
      {"a box file that cannot be read", nullptr, nullptr, {{"KOPPEL_FAULTS", "fail@1/open=5~24370305.bfg"}},
       9, {90, "Fehler beim Lesen von *.BFG-Datei", "Error reading a *.BFG file"}},
      {"no XPOINT2.CFG", nullptr, [](Tree& t) { std::filesystem::remove(t.Host("XP/XPOINT2.CFG")); }, {}, 9,
       {91, "Fehler beim Lesen der XPOINT2.CFG", "Error reading XPOINT2.CFG"}},
      {"no main box", [](Tree&, kt::Setup& s) { s.Xpoint2.Set("DefaultFidoBox=", "2:2437/999"); }, nullptr,
       {}, 9, {94, "Keine Fido-Stammbox eingetragen", "No default Fido box set"}},
      // Not there, so German: nothing tells another language.
      {"no command file", nullptr, nullptr, {}, 9, {95, "Fehler beim Lesen der FIDO.CFG", ""}, {"NOSUCH.CFG"}},
      {"two colours", [](Tree&, kt::Setup& s) { s.Command.Set("Colors=", "$70 $7F"); }, nullptr, {}, 9,
       {95, "Fehler beim Lesen der FIDO.CFG", "Error reading FIDO.CFG"}},
      {"no KOPPEL.INI", [](Tree&, kt::Setup& s) { s.Ini.reset(); }, nullptr, {}, 9,
       {92, "Fehler beim Lesen der KOPPEL.INI", "Error reading KOPPEL.INI"}},
      {"no address line", [](Tree&, kt::Setup& s) { s.Ini->Remove("2:2437/305="); }, nullptr, {}, 9,
       {97, "Falsche Anzahl von Adress-Eintr\x84gen in der KOPPEL.INI", "Wrong number of address lines in KOPPEL.INI"}},
      {"no inbound", [](Tree&, kt::Setup& s) { s.Ini->Remove("Inbound="); }, nullptr, {}, 9,
       {98, "INBOUND-Verzeichnis fehlt", "INBOUND directory missing"}},
      {"no outbound", [](Tree&, kt::Setup& s) { s.Ini->Remove("Outbound="); }, nullptr, {}, 9,
       {99, "OUTBOUND-Verzeichnis fehlt", "OUTBOUND directory missing"}},
      {"no journal", nullptr, [](Tree& t) { t.MakeDir("XP/KOPPEL.JRN"); }, {}, 3,
       {32, "Fehler beim Anlegen der KOPPEL.JRN", "Error creating KOPPEL.JRN"}},
      {"a journal held", nullptr,
       [](Tree& t) {
         t.WriteFile("XP/KOPPEL.JRN", "");
         const int fd = open(t.Host("XP/KOPPEL.JRN").c_str(), O_RDWR);
         if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) HeldOpen.push_back(fd);
       },
       {}, 3, {34, "KOPPEL l\x84uft bereits in diesem Verzeichnis", "KOPPEL is already running in this directory"}},
      {"no log", [](Tree&, kt::Setup& s) { s.Command.Set("LogNew=", "NODIR\\X.TMP"); }, nullptr, {}, 255,
       {80, "Fehler bei Anlegen der LOG-Datei", "Error creating the log file"}},
      {"a log that cannot be closed", nullptr, nullptr, {{"KOPPEL_FAULTS", "fail@1/close=5~0471.TMP"}}, 1,
       {82, "Fehler beim Schlie\xE1" "en der LOG-Datei", "Error closing the log file"}},
      {"no spool directory", nullptr, [](Tree& t) { t.WriteFile("XP/24370305.SPL", "not a directory"); }, {}, 3,
       {30, "erweitertes Spool-Verzeichnis konnten nicht angelegt werden",
        "A box's spool directory could not be created"}},
      {"no outbound directory", [](Tree& t, kt::Setup& s) { s.Ini->Set("Outbound=", t.Dos("MCM/NONE/OUT")); },
       nullptr, {}, 3, {31, "Outbound-Verzeichnis konnten nicht angelegt werden",
                        "Outbound directory could not be created"}},
      {"a spool directory that refuses a packet",
       [](Tree& t, kt::Setup&) { t.WriteFile("MCM/IN/1D3F22A0.PKT", std::string(100, 'p')); }, nullptr,
       {{"KOPPEL_FAULTS", "fail@1/rename=5~.spl"}}, 1,
       {10, "Fehler beim Verschieben in erweitertes Spool-Verzeichnis", "Error moving into a box's spool directory"}},
      {"no InPath",
       [](Tree& t, kt::Setup& s) {
         t.WriteFile("MCM/IN/NODELIST.Z54", "nodelist");
         s.Command.Set("InPath=", t.Dos("XP/NOFILES") + "\\");
       },
       nullptr, {}, 1, {11, "Fehler beim Verschieben ins FILES-Verzeichnis", "Error moving into the FILES directory"}},
      {"no MailPath",
       [](Tree& t, kt::Setup& s) {
         t.WriteFile("XP/24370305.SPL/0985011E.MO1", "bundle");
         s.Command.Set("MailPath=", t.Dos("XP/NOSPOOL") + "\\");
       },
       nullptr, {}, 1, {12, "Fehler beim Verschieben ins SPOOL-Verzeichnis", "Error moving into the SPOOL directory"}},
  };
  for (const FatalCase& f : fatal) {
    const std::string german = ErrorRow(" KOPPEL-Fehler: ", f.Error.German);
    cases.push_back(Case(f.Name, f.Before, f.After, f.Env, f.ExitCode, 0,
                     {{11, 6, german,
                       f.Error.English.empty() ? german : ErrorRow(" KOPPEL error: ", f.Error.English)}},
                     f.Error));
    cases.back().Args = f.Args;
    cases.back().StaysGerman = f.Error.English.empty();
  }
  // In test mode the information box covers the error's box.
  cases.push_back(Case("test mode's box after an error", [](Tree&, kt::Setup& s) { s.Boxes.clear(); }, nullptr, {},
                   9, 0, infoBox, Fatal{93, "Keine .BFG-Datei gefunden", "No .BFG file found"}));
  cases.back().KoppelTest = "ON";
  cases.back().Stdin = "\r\r\r\r";
  return cases;
}

// The final screen: 25 rows of 80 cells, code page 437, the tree's own
// folder name masked.
std::vector<std::string> Cells(const RunResult& r, const Tree& tree) {
  const std::string own = tree.Root().filename().string();
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) {
    std::string cells = Padded(Cp437(Row(r, row)), 80);
    for (size_t at; (at = cells.find(own)) != std::string::npos;) cells.replace(at, own.size(), "KP######");
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> MaskedLog(const Tree& tree) {
  const std::string own = tree.Root().filename().string();
  std::vector<std::string> lines;
  if (!tree.LogExists()) return lines;
  for (std::string l : tree.LogLines()) {
    for (size_t at; (at = l.find(own)) != std::string::npos;) l.replace(at, own.size(), "KP######");
    lines.push_back(MaskTime(l));
  }
  return lines;
}

// German words the English texts have none of (four letters or more, so
// that no piece of a path is taken for one), upper case.
const char* const kGermanWords[] = {
    "NETZANRUF", "VERSAND", "EINGANG", "EMPFANG", "BEARBEITET", "SCANNVORGANG", "KNOTEN", "BESETZT",
    "WARTE", "NOCH", "FEHLER", "UNBEKANNTER", "KOPIEFEHLER", "DATEI", "TASTE", "SEMAPHOR", "BITTE",
    "WENDEN", "PROGRAMMIERER", "MELDEN", "FOLGENDE", "DATEN", "INFORMATIONEN", "FEHLERROUTINE",
    "PROJEKT", "VERZEICHNIS", "VERSCHIEBEN", "ERWEITERTES", "ANGELEGT", "KONNTEN", "KONNTE", "WERDEN",
    "ANLEGEN", "ABGEBROCHENER", "BEREITS", "DIESEM", "ABBRUCH", "SCHREIBEN", "LESEN", "KEINE",
    "GEFUNDEN", "STAMMBOX", "EINGETRAGEN", "FALSCHE", "ANZAHL", "FEHLT", "BEIM", "NICHT", "EINE"};

// What of German an English screen still shows: a word of the list, or a
// letter with an umlaut, ß or an accent (the version's ß aside).
std::vector<std::string> GermanOn(const std::vector<std::string>& rows) {
  std::vector<std::string> found;
  for (std::string row : rows) {
    for (size_t at; (at = row.find("1.0\xE1" "005")) != std::string::npos;) row.replace(at, 7, "1.0b005");
    std::string word;
    for (char ch : row + " ") {
      const unsigned char c = static_cast<unsigned char>(ch);
      if ((c >= 0x80 && c <= 0xA5) || c == 0xE1) found.push_back(Utf8(std::string(1, ch)) + " in " + Utf8(row));
      if (std::isalpha(c)) {
        word += static_cast<char>(std::toupper(c));
        continue;
      }
      for (const char* w : kGermanWords)
        if (word == w) found.push_back(word + " in " + Utf8(row));
      word.clear();
    }
  }
  return found;
}

struct Ran {
  RunResult Result;
  std::vector<std::string> Screen, Log;
};

Ran RunIn(const LanguageCase& c, bool english) {
  Tree tree;
  kt::Setup s(tree);
  if (english) s.Command.Set("Language=", "E");
  if (c.Before) c.Before(tree, s);
  tree.LayOut(s);
  if (c.After) c.After(tree);
  RunOptions opts;
  opts.Args = c.Args;
  opts.ExtraEnv = c.Env;
  opts.ExtraEnv.push_back({"KOPPEL_FAKE_TIME", "2027-01-05 02:30:00"});
  opts.KoppelTest = c.KoppelTest;
  opts.Stdin = c.Stdin;
  Ran ran;
  ran.Result = tree.Run(opts);
  for (int fd : HeldOpen) close(fd);
  HeldOpen.clear();
  ran.Screen = Cells(ran.Result, tree);
  ran.Log = MaskedLog(tree);
  const std::string own = tree.Root().filename().string();
  std::string& err = ran.Result.Stderr;
  for (size_t at; (at = err.find(own)) != std::string::npos;) err.replace(at, own.size(), "KP######");
  return ran;
}

TEST(LanguageTest, EachRunShowsTheSameScreenInEnglishWithTheEnglishTexts) {
  for (const LanguageCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const Ran de = RunIn(c, false);
    const Ran en = RunIn(c, true);
    for (const Ran* r : {&de, &en}) {
      ASSERT_FALSE(r->Result.TimedOut);
      EXPECT_EQ(r->Result.ExitCode, c.Signal ? -1 : c.ExitCode);
      EXPECT_EQ(r->Result.Signal, c.Signal);
    }
    std::vector<std::string> german = de.Screen, english = en.Screen;
    for (const Mark& m : c.Marks) {
      EXPECT_EQ(Utf8(german[m.Row - 1].substr(m.Column - 1, m.German.size())), Utf8(m.German))
          << "row " << m.Row;
      EXPECT_EQ(Utf8(english[m.Row - 1].substr(m.Column - 1, m.English.size())), Utf8(m.English))
          << "row " << m.Row;
      german[m.Row - 1].replace(m.Column - 1, m.German.size(), std::string(m.German.size(), '.'));
      english[m.Row - 1].replace(m.Column - 1, m.English.size(), std::string(m.English.size(), '.'));
    }
    // Beyond the texts, the two screens are one.
    for (int row = 0; row < 25; ++row) EXPECT_EQ(Utf8(english[row]), Utf8(german[row])) << "row " << row + 1;
    EXPECT_EQ(en.Log, de.Log);
    if (c.StaysGerman) {
      EXPECT_EQ(en.Screen, de.Screen);
    } else {
      EXPECT_EQ(GermanOn(en.Screen), std::vector<std::string>{});
      EXPECT_NE(GermanOn(de.Screen), std::vector<std::string>{});
    }
    // Standard error: the same line, but for the message of a fatal error.
    std::string expected = de.Result.Stderr;
    if (c.Error && !c.Error->English.empty()) {
      const std::string head = "koppel: error " + std::to_string(c.Error->Number) + ": ";
      ASSERT_EQ(expected.rfind(head + Utf8(c.Error->German), 0), 0u) << expected;
      expected.replace(head.size(), Utf8(c.Error->German).size(), c.Error->English);
    }
    EXPECT_EQ(en.Result.Stderr, expected);
  }
}

}  // namespace
