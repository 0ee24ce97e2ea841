// The message of every error number, and the text for unknown numbers.
#include <gtest/gtest.h>

#include <string>

#include "gateway/errors/errors.h"
#include "gateway/helpers/texts.h"

namespace {

std::string Message(uint8_t n) {
  Text<40> scratch;
  StrRef m = ErrorMessage(n, scratch);
  return std::string(m.Ptr, m.Len);
}

TEST(ErrorMessageTest, EveryNumberOfTheTable) {
  struct Case {
    uint8_t Number;
    const char* Text;
  };
  const Case cases[] = {
      {10, "Fehler beim Verschieben in erweitertes Spool-Verzeichnis"},
      {11, "Fehler beim Verschieben ins FILES-Verzeichnis"},
      {12, "Fehler beim Verschieben ins SPOOL-Verzeichnis"},
      {20, "Fehler beim Outbound-Handling"},
      {30, "erweitertes Spool-Verzeichnis konnten nicht angelegt werden"},
      {31, "Outbound-Verzeichnis konnten nicht angelegt werden"},
      {50, "Abbruch mit <ESC>"},
      {80, "Fehler bei Anlegen der LOG-Datei"},
      {81, "Fehler beim Schreiben der LOG-Datei"},
      {82, "Fehler beim Schließen der LOG-Datei"_cp437},
      {90, "Fehler beim Lesen von *.BFG-Datei"},
      {91, "Fehler beim Lesen der XPOINT2.CFG"},
      {92, "Fehler beim Lesen der KOPPEL.INI"},
      {93, "Keine .BFG-Datei gefunden"},
      {94, "Keine Fido-Stammbox eingetragen"},
      {95, "Fehler beim Lesen der FIDO.CFG"},
      {97, "Falsche Anzahl von Adress-Einträgen in der KOPPEL.INI"_cp437},
      {98, "INBOUND-Verzeichnis fehlt"},
      {99, "OUTBOUND-Verzeichnis fehlt"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.Number), c.Text) << int(c.Number);
  // Code page 437 in the texts: ß is 225, ä is 132.
  EXPECT_EQ(static_cast<unsigned char>(Message(82)[18]), 225);
  EXPECT_EQ(static_cast<unsigned char>(Message(97)[31]), 132);
}

TEST(ErrorMessageTest, UnknownNumbersNameThemselves) {
  for (uint8_t n : {0, 1, 55, 96, 100, 255}) {
    EXPECT_EQ(Message(n), "Unbekannter Fehler #" + std::to_string(n) + " :-? ") << int(n);
  }
}

// The same numbers with the English table chosen.
TEST(ErrorMessageTest, EveryNumberInEnglish) {
  struct Case {
    uint8_t Number;
    const char* Text;
  };
  const Case cases[] = {
      {10, "Error moving into a box's spool directory"},
      {11, "Error moving into the FILES directory"},
      {12, "Error moving into the SPOOL directory"},
      {20, "Error handling the outbound"},
      {30, "A box's spool directory could not be created"},
      {31, "Outbound directory could not be created"},
      {32, "Error creating KOPPEL.JRN"},
      {33, "Aborted netcall could not be taken back"},
      {34, "KOPPEL is already running in this directory"},
      {50, "Aborted with <ESC>"},
      {80, "Error creating the log file"},
      {81, "Error writing the log file"},
      {82, "Error closing the log file"},
      {90, "Error reading a *.BFG file"},
      {91, "Error reading XPOINT2.CFG"},
      {92, "Error reading KOPPEL.INI"},
      {93, "No .BFG file found"},
      {94, "No default Fido box set"},
      {95, "Error reading FIDO.CFG"},
      {97, "Wrong number of address lines in KOPPEL.INI"},
      {98, "INBOUND directory missing"},
      {99, "OUTBOUND directory missing"},
  };
  ChooseTexts(true);
  for (const Case& c : cases) EXPECT_EQ(Message(c.Number), c.Text) << int(c.Number);
  for (uint8_t n : {0, 55, 255})
    EXPECT_EQ(Message(n), "Unknown error #" + std::to_string(n) + " :-? ") << int(n);
  ChooseTexts(false);
  EXPECT_EQ(Message(93), "Keine .BFG-Datei gefunden");
}

}  // namespace
