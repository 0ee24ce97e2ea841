// The lines beside the screen and the log: what a fatal error or a warning
// is about, in one form, and nothing left over from one line to the next.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "platform/cp437.h"

namespace {

// What the host receives for one line (standard error, no screen drawn).
std::string Captured(const std::function<void()>& make) {
  testing::internal::CaptureStderr();
  make();
  return testing::internal::GetCapturedStderr();
}

TEST(NotesTest, EveryFormOfWhatALineIsAbout) {
  struct Case {
    const char* Label;
    std::function<void()> Set;
    const char* About;
  };
  const std::string longLine = "Send=" + std::string(90, 'x');
  const Case cases[] = {
      {"a text", [] { About("KOPPEL.JRN: cannot be created or written"); },
       "KOPPEL.JRN: cannot be created or written"},
      {"a name and the rest", [] { AboutName("24370305", ".BFG: no address line"); },
       "24370305.BFG: no address line"},
      {"a file not found", [] { AboutFile("KOPPEL.INI", 2); }, "KOPPEL.INI: file not found"},
      {"a path not found", [] { AboutFile("NODIR\\X.TMP", 3); }, "NODIR\\X.TMP: path not found"},
      {"access denied", [] { AboutFile("24370305.SPL", 5); }, "24370305.SPL: access denied"},
      {"a disk full", [] { AboutFile("0471.TMP", 101); }, "0471.TMP: write error or disk full"},
      {"a code without words", [] { AboutFile("X", 99); }, "X: DOS error 99"},
      {"a directory with its backslash", [] { AboutPath("C:\\IN\\", "A.PKT", "why"); },
       "C:\\IN\\A.PKT: why"},
      {"a directory without one", [] { AboutPath("24370305.SPL", "A.PKT", "why"); },
       "24370305.SPL\\A.PKT: why"},
      {"a line", [] { AboutLine("FIDO.CFG", 21, "Called=2:2437", "not a Fido address"); },
       "FIDO.CFG, line 21: Called=2:2437: not a Fido address"},
      {"a line without its text", [] { AboutLine("KOPPEL.INI", 9, "", "a fifth Inbound= line"); },
       "KOPPEL.INI, line 9: a fifth Inbound= line"},
      {"a long line, shortened",
       [&longLine] { AboutLine("FIDO.CFG", 300, StrRef(longLine.data(), 95), "too many"); },
       nullptr},
      {"a move", [] { AboutMove("C:\\IN\\A.PKT", "B.SPL\\A.PKT", CopyErr::TargetNotCreated); },
       "C:\\IN\\A.PKT -> B.SPL\\A.PKT: target not created"},
      {"a move without space", [] { AboutMove("S", "T", CopyErr::NoSpace); },
       "S -> T: not enough space"},
      {"a skipped entry with its rule",
       [] { AboutSkippedEntry("*.PKT", "File not found", "a rule"); },
       "Send=*.PKT: File not found: a rule (nothing is sent until it is mended)"},
      {"a skipped entry", [] { AboutSkippedEntry("X.PKT", "Error copying", nullptr); },
       "Send=X.PKT: Error copying (hand-over taken back, nothing sent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string line = Captured([&] {
      c.Set();
      NoteWarning();
    });
    if (c.About) {
      EXPECT_EQ(line, std::string("koppel: warning: ") + c.About + "\n");
    } else {
      EXPECT_EQ(line, "koppel: warning: FIDO.CFG, line 300: " + longLine.substr(0, 80) +
                          "...: too many\n");
    }
  }
}

TEST(NotesTest, AFatalErrorsLineGivesWhatItIsAboutOnlyWhenThatWasSet) {
  EXPECT_EQ(Captured([] {
              AboutFile("KOPPEL.INI", 2);
              NoteFatalError(92, "Fehler beim Lesen der KOPPEL.INI");
            }),
            "koppel: error 92: Fehler beim Lesen der KOPPEL.INI (KOPPEL.INI: file not found)\n");
  // Used once: the next line does not carry it.
  EXPECT_EQ(Captured([] { NoteFatalError(93, "Keine .BFG-Datei gefunden"); }),
            "koppel: error 93: Keine .BFG-Datei gefunden\n");
  Captured([] {
    About("left from a warning");
    NoteWarning();
  });
  EXPECT_EQ(Captured([] { NoteFatalError(97, "Falsche Anzahl"); }),
            "koppel: error 97: Falsche Anzahl\n");
}

// The message is code page 437; the host's line is UTF-8.
TEST(NotesTest, TheLineIsTheHostsText) {
  EXPECT_EQ(Captured([] {
              About("x");
              NoteFatalError(33,
                             "Abgebrochener Netzanruf konnte nicht zurückgenommen werden"_cp437);
            }),
            "koppel: error 33: Abgebrochener Netzanruf konnte nicht zur\xC3\xBC"
            "ckgenommen werden (x)\n");
}

}  // namespace
