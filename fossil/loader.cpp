#include "fossil/loader.h"

namespace {

bool FossilAnswers(const FossilRegs& r) { return r.AX == FossilSignature; }

}  // namespace

uint8_t LoadAttrappe(const AttrappeDos& dos) {
  dos.WriteLine("");
  dos.WriteLine("ATTRAPPE V1.0");
  dos.WriteLine("");

  FossilRegs regs = {};
  regs.AX = 0x0400;
  dos.CallInt14(regs);
  if (FossilAnswers(regs)) {
    if (regs.DX == AttrappeMark)
      dos.WriteLine("FEHLER: ATTRAPPE befindet sich schon im Speicher");
    else
      dos.WriteLine("FEHLER: ein Fossil-Treiber befindet sich schon im Speicher!");
    dos.End(1);
    return 1;
  }

  FarAddress previous = dos.GetInt14Vector();
  dos.SetInt14Vector(dos.Handler);

  regs.AX = 0x0400;
  dos.CallInt14(regs);
  if (FossilAnswers(regs) && regs.DX != AttrappeMark) {
    dos.WriteLine("FEHLER: Beim Laden von ATTRAPPE ist ein Fehler aufgetreten!");
    // The handler's memory goes back to DOS with the program.
    dos.SetInt14Vector(previous);
    dos.End(2);
    return 2;
  }

  dos.WriteLine("ATTRAPPE wurde erfolgreich geladen!");
  dos.StayResident(0, dos.ResidentParagraphs);
  return 0;
}
