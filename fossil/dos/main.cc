// ATTRAPPE.COM's DOS side: the loader's operations by interrupt 21h.
#include "fossil/loader.h"
#include "platform/doscom/int21.h"

extern "C" char AttrappeInt14[];
extern "C" char __resident_paragraphs[];  // a linker value, not an array

namespace {

void CallInt14(FossilRegs& r) {
  DosRegs d = {r.AX, r.BX, r.CX, r.DX, r.SI, r.DI, r.BP, r.DS, r.ES, r.Flags};
  DosCallInt14(&d);
  r = {d.AX, d.BX, d.CX, d.DX, d.SI, d.DI, d.BP, d.DS, d.ES, d.Flags};
}

FarAddress GetInt14Vector() {
  uint32_t v = DosGetVector(0x14);
  return {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16)};
}

void SetInt14Vector(FarAddress a) {
  DosSetVector(0x14, static_cast<uint32_t>(a.Segment) << 16 | a.Offset);
}

void WriteLine(StrRef line) {
  DosWrite(1, line.Ptr, line.Len);
  DosWrite(1, "\r\n", 2);
}

void End(uint8_t code) { DosExit(code); }

void StayResident(uint8_t code, uint16_t paragraphs) {
  DosFreeEnvironment();
  DosKeep(code, paragraphs);
}

}  // namespace

extern "C" uint8_t DosMain() {
  AttrappeDos dos = {};
  dos.CallInt14 = CallInt14;
  dos.GetInt14Vector = GetInt14Vector;
  dos.SetInt14Vector = SetInt14Vector;
  dos.WriteLine = WriteLine;
  dos.End = End;
  dos.StayResident = StayResident;
  dos.Handler = {static_cast<uint16_t>(reinterpret_cast<uintptr_t>(AttrappeInt14)),
                 DosCodeSegment()};
  dos.ResidentParagraphs =
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__resident_paragraphs));
  return LoadAttrappe(dos);
}
