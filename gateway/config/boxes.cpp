// CrossPoint's Fido boxes: the box files and the main box of XPOINT2.CFG.
#include "gateway/config/config.h"
#include "gateway/config/lines.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/helpers/helpers.h"
#include "platform/services.h"

namespace {



// The address the file's last "BOXNAME=" line gives, if that is one.
bool ReadBoxAddress(StrRef fileName, FidoAddress& address) {
  TextFile f;
  uint16_t code = TextOpenRead(f, fileName);
  if (code != 0) {
    AboutFile(fileName, code);
    FatalError(90, 9);
  }
  bool isFido = false;
  Str255 line;
  while (NextConfigLine(f, line)) {
    if (StartsWithKey(line, "BOXNAME="))
      isFido = ParseAddress(ValueAfterKey(line, "BOXNAME="), address);
  }
  CloseConfigFile(f);
  return isFido;
}

}  // namespace

void ReadBoxFiles() {
  BoxTable.Count = 0;
  FindData found;
  if (DosFindFirst("*.BFG", Attr::FilesOnly, found) != DosErr::None) {
    About("*.BFG: no box file in the current directory");
    FatalError(93, 9);
  }
  do {
    FidoAddress address{0, 0, 0, 0};
    if (!ReadBoxAddress(found.NameRef(), address)) continue;
    // A box the table cannot hold would get no spool directory and its mail
    // would be sorted into another box: refuse the whole configuration.
    if (BoxTable.Count >= MaxBoxes) {
      AboutName(found.NameRef(), ": a Fido box beyond the 20 the table holds");
      FatalError(90, 9);
    }
    BoxEntry& e = BoxTable.Entry[++BoxTable.Count];
    e.Address = address;
    e.BundlePrefix.Clear();
    e.BoxName = SplitPath(found.NameRef()).Name;
  } while (DosFindNext(found) == DosErr::None);
}

void ReadMainBox() {
  MainBoxIndex = 0;
  TextFile f;
  uint16_t code = TextOpenRead(f, "XPOINT2.CFG");
  if (code != 0) {
    AboutFile("XPOINT2.CFG", code);
    FatalError(91, 9);
  }
  Str255 line;
  // The last DefaultFidoBox= line is the one that counts.
  About("XPOINT2.CFG: no DefaultFidoBox= line");
  uint16_t number = 0;
  while (NextConfigLine(f, line)) {
    ++number;
    if (!StartsWithKey(line, "DEFAULTFIDOBOX=")) continue;
    AboutLine("XPOINT2.CFG", number, line, "names no Fido box of a *.BFG file");
    FidoAddress address;
    if (!ParseAddress(ValueAfterKey(line, "DEFAULTFIDOBOX="), address)) continue;
    for (uint8_t i = 1; i <= BoxTable.Count; ++i)
      if (SameAddress(BoxTable.Entry[i].Address, address)) MainBoxIndex = i;
  }
  if (MainBoxIndex == 0) FatalError(94, 9);
  About("");
  CloseConfigFile(f);
}
