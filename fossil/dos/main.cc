// ATTRAPPE.COM's DOS side: the loader's operations by interrupt 21h.
#include "fossil/loader.h"
#include "platform/doscom/int21.h"

extern "C" char AttrappeInt14[];
extern "C" char __resident_paragraphs[];  // a linker value, not an array

namespace {

void CallInt14(FossilRegs& r) {
  IntRegs d = {r.AX, r.BX, r.CX, r.DX, r.SI, r.DI, r.BP, r.DS, r.ES, r.Flags};
  Int14Call(&d);
  r = {d.AX, d.BX, d.CX, d.DX, d.SI, d.DI, d.BP, d.DS, d.ES, d.Flags};
}

FarAddress GetInt14Vector() {
  uint32_t v = Int21GetVector(0x14);
  return {static_cast<uint16_t>(v), static_cast<uint16_t>(v >> 16)};
}

void SetInt14Vector(FarAddress a) {
  Int21SetVector(0x14, static_cast<uint32_t>(a.Segment) << 16 | a.Offset);
}

void WriteLine(StrRef line) {
  Int21Write(1, line.Ptr, line.Len);
  Int21Write(1, "\r\n", 2);
}

void End(uint8_t code) { Int21Exit(code); }

void StayResident(uint8_t code, uint16_t paragraphs) {
  Int21FreeEnvironment();
  Int21Keep(code, paragraphs);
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
                 ProgramSegment()};
  dos.ResidentParagraphs =
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__resident_paragraphs));
  return LoadAttrappe(dos);
}
