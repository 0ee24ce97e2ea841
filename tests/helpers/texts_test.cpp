// The screen's two tables: each English text fits where the German one
// stands, and holds no German.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "gateway/helpers/texts.h"
#include "gateway/helpers/version.h"

namespace {

std::string S(const char* t) { return t; }

// Words of three letters or more, upper case; a letter past ASCII is one.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string w;
  for (char ch : text + " ") {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalpha(c) || c >= 0x80) {
      w += static_cast<char>(std::toupper(c));
    } else {
      if (w.size() >= 3) words.insert(w);
      w.clear();
    }
  }
  return words;
}

// Every text of a table, the version taken out.
std::string AllOf(const TextTable& t) {
  std::string all;
  for (const char* p : {t.Banner, t.NetcallHead, t.Sending, t.Sorting, t.Receiving, t.Done,
                        t.Scanning, t.BusyHead, t.BusyTail, t.ErrorHead, t.Unknown,
                        t.CopyErrorHead, t.TraceHead, t.KeyTail, t.SemaphoreTrace,
                        t.RunErrorHeading, t.ReportLine1, t.ReportLine2, t.InfoHeading,
                        t.NoError, t.PressAKey})
    all += S(p) + "\n";
  for (const char* m : t.Message) all += S(m) + "\n";
  const std::string version = KOPPEL_VERSION;
  for (size_t at; (at = all.find(version)) != std::string::npos;) all.replace(at, version.size(), "V");
  return all;
}

TEST(TextsTest, EachEnglishTextFitsItsField) {
  const TextTable& de = GermanTexts;
  const TextTable& en = EnglishTexts;
  const std::string number = "65535";
  struct Field {
    const char* Name;
    std::string German, English;
    size_t Width;  // the cells the text has on the screen
    bool Exactly;  // and fills them all, covering what stood there
  };
  const Field fields[] = {
      {"banner", de.Banner, en.Banner, 18, false},
      {"netcall line's head", de.NetcallHead, en.NetcallHead, 13, false},
      {"sending", de.Sending, en.Sending, 60, true},
      {"sorting", de.Sorting, en.Sorting, 60, true},
      {"receiving", de.Receiving, en.Receiving, 60, true},
      // "Status: ", the name, " - " and the percentage take 27 of the 40.
      {"copy status", de.Done, en.Done, 13, true},
      {"closing status", de.Scanning, en.Scanning, 40, true},
      {"busy status", S(de.BusyHead) + "30" + de.BusyTail, S(en.BusyHead) + number + en.BusyTail, 40,
       false},
      {"unknown error", S(de.Unknown) + "255 :-? ", S(en.Unknown) + "255 :-? ", 40, false},
      {"copy error prompt", S(de.CopyErrorHead) + "4" + de.KeyTail,
       S(en.CopyErrorHead) + "4" + en.KeyTail, 80, false},
      {"trace prompt", S(de.TraceHead) + de.KeyTail, S(en.TraceHead) + en.KeyTail, 16, false},
      {"semaphore trace", S(de.TraceHead) + de.SemaphoreTrace + "3]=\"ABCDEFGH.SEM\"" + de.KeyTail,
       S(en.TraceHead) + en.SemaphoreTrace + "3]=\"ABCDEFGH.SEM\"" + en.KeyTail, 80, false},
      {"run-time error heading", de.RunErrorHeading, en.RunErrorHeading, 65, false},
      {"report line 1", de.ReportLine1, en.ReportLine1, 65, false},
      {"report line 2", de.ReportLine2, en.ReportLine2, 65, false},
      {"information heading", de.InfoHeading, en.InfoHeading, 65, false},
      // After "│ErrorAddress: <", up to the box's right bar.
      {"no error", de.NoError, en.NoError, 50, false},
      {"press a key", de.PressAKey, en.PressAKey, 65, false},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.Name);
    EXPECT_LE(f.German.size(), f.Width);
    if (f.Exactly) {
      EXPECT_EQ(f.German.size(), f.Width);
      EXPECT_EQ(f.English.size(), f.Width);
    } else {
      EXPECT_LE(f.English.size(), f.Width);
    }
  }
  // The English messages keep the long prefix in the box's 71 columns.
  for (uint8_t i = 0; i < MessageCount; ++i) {
    SCOPED_TRACE(int(MessageNumbers[i]));
    EXPECT_LT(S(en.ErrorHead).size() + S(en.Message[i]).size(), 71u);
  }
}

TEST(TextsTest, EnglishHoldsNoGermanWordAndNoCharacterBeyondAscii) {
  const std::string english = AllOf(EnglishTexts);
  for (char ch : english) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << english;
  const std::set<std::string> words = Words(english);
  for (const char* w : {"NETZANRUF", "VERSAND", "EINGANG", "EMPFANG", "BEARBEITET", "SCANNVORGANG",
                        "KNOTEN", "BESETZT", "WARTE", "NOCH", "FEHLER", "UNBEKANNTER", "KOPIEFEHLER",
                        "DATEI", "TASTE", "SEMAPHOR", "BITTE", "WENDEN", "PROGRAMMIERER", "MELDEN",
                        "FOLGENDE", "DATEN", "INFORMATIONEN", "FEHLERROUTINE", "PROJEKT",
                        "VERZEICHNIS", "VERSCHIEBEN", "ERWEITERTES", "ANGELEGT", "KONNTEN",
                        "KONNTE", "WERDEN", "ANLEGEN", "ABGEBROCHENER", "BEREITS", "DIESEM",
                        "ABBRUCH", "SCHREIBEN", "LESEN", "KEINE", "GEFUNDEN", "STAMMBOX",
                        "EINGETRAGEN", "FALSCHE", "ANZAHL", "FEHLT", "BEIM", "DER", "VON",
                        "INS", "MIT", "NICHT", "SIE", "UND", "DEN", "NUN", "EINE"})
    EXPECT_EQ(words.count(w), 0u) << w;
  // Each table has a text in every place, the English its own.
  for (uint8_t i = 0; i < MessageCount; ++i) {
    ASSERT_NE(GermanTexts.Message[i], nullptr);
    ASSERT_NE(EnglishTexts.Message[i], nullptr);
    EXPECT_NE(S(GermanTexts.Message[i]), S(EnglishTexts.Message[i]));
  }
}

TEST(TextsTest, TheRunChoosesOneTable) {
  EXPECT_EQ(Texts, &GermanTexts);
  ChooseTexts(true);
  EXPECT_EQ(Texts, &EnglishTexts);
  ChooseTexts(false);
  EXPECT_EQ(Texts, &GermanTexts);
}

}  // namespace
