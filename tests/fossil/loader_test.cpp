// The loader against a simulated DOS: an interrupt vector table whose
// int 14h entry leads to one of a few simulated drivers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fossil/loader.h"

namespace {

constexpr FarAddress Bios = {0x11A0, 0xF000};       // answers nothing
constexpr FarAddress Handler = {0x0103, 0x0191};    // the copy being loaded
constexpr FarAddress Resident = {0x0103, 0x0150};   // a copy loaded earlier
constexpr FarAddress OtherFossil = {0x0000, 0x0200};
constexpr FarAddress Front = {0x0000, 0x0300};      // see FrontInterceptsHooks
constexpr uint16_t ResidentParagraphs = 51;

struct SimDos {
  FarAddress Int14 = Bios;
  // A resident program that keeps itself in front of whatever is hooked
  // after it and then answers function 04h as a FOSSIL of its own.
  bool FrontInterceptsHooks = false;
  FarAddress BehindFront = Bios;
  std::vector<std::string> Ops;
  std::vector<FossilRegs> Int14Inputs;
  int EndCode = -1;
  bool Resident = false;
};
SimDos* sim;

std::string Hex(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}
std::string Addr(FarAddress a) { return Hex(a.Segment) + ":" + Hex(a.Offset); }

void Drive(FarAddress at, FossilRegs& r) {
  uint8_t stored[InfoBlockSize];
  if (at == Handler || at == Resident) {
    AnswerFossilCall(r, stored, 0x0318, at.Segment);
  } else if (at == OtherFossil) {
    if (r.AX >> 8 == 0x04) r = {0x1954, 0x051B, r.CX, 0x0000, r.SI, r.DI, r.BP, r.DS, r.ES, r.Flags};
  } else if (at == Front) {
    if (r.AX >> 8 == 0x04 && !(sim->BehindFront == Bios))
      r = {0x1954, 0x0510, r.CX, 0x4711, r.SI, r.DI, r.BP, r.DS, r.ES, r.Flags};
    else
      Drive(sim->BehindFront, r);
  } else {
    // Like a BIOS that knows no function 04h: it leaves marks elsewhere.
    r.BX = 0xB105;
    r.CX = 0xC105;
  }
}

void CallInt14(FossilRegs& r) {
  sim->Int14Inputs.push_back(r);
  sim->Ops.push_back("int14 AX=" + Hex(r.AX));
  Drive(sim->Int14, r);
}
FarAddress GetInt14Vector() {
  sim->Ops.push_back("get");
  return sim->FrontInterceptsHooks ? sim->BehindFront : sim->Int14;
}
void SetInt14Vector(FarAddress a) {
  sim->Ops.push_back("set " + Addr(a));
  if (sim->FrontInterceptsHooks)
    sim->BehindFront = a;
  else
    sim->Int14 = a;
}
void WriteLine(StrRef line) { sim->Ops.push_back("line " + std::string(line.Ptr, line.Len)); }
void End(uint8_t code) {
  sim->Ops.push_back("end " + std::to_string(code));
  sim->EndCode = code;
}
void StayResident(uint8_t code, uint16_t paragraphs) {
  sim->Ops.push_back("keep " + std::to_string(code) + " " + std::to_string(paragraphs));
  sim->EndCode = code;
  sim->Resident = true;
}

uint8_t Load(SimDos& s) {
  sim = &s;
  AttrappeDos dos = {CallInt14, GetInt14Vector, SetInt14Vector, WriteLine,
                     End,       StayResident,   Handler,        ResidentParagraphs};
  return LoadAttrappe(dos);
}

struct PathCase {
  const char* Name;
  FarAddress Installed;
  bool FrontInterceptsHooks;
  uint8_t ExitCode;
  std::vector<std::string> Ops;
  FarAddress Int14After;  // where interrupt 14h leads when the loader has ended
};

const std::vector<std::string> Banner = {"line ", "line ATTRAPPE V1.0", "line "};

std::vector<std::string> WithBanner(std::vector<std::string> rest) {
  std::vector<std::string> all = Banner;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

TEST(AttrappeLoaderTest, FourPaths) {
  const PathCase cases[] = {
      {"fresh load", Bios, false, 0,
       WithBanner({"int14 AX=0400", "get", "set 0191:0103", "int14 AX=0400",
                   "line ATTRAPPE wurde erfolgreich geladen!", "keep 0 51"}),
       Handler},
      {"second load", Resident, false, 1,
       WithBanner({"int14 AX=0400", "line FEHLER: ATTRAPPE befindet sich schon im Speicher",
                   "end 1"}),
       Resident},
      {"another FOSSIL driver", OtherFossil, false, 1,
       WithBanner({"int14 AX=0400",
                   "line FEHLER: ein Fossil-Treiber befindet sich schon im Speicher!", "end 1"}),
       OtherFossil},
      {"test after hooking fails", Front, true, 2,
       WithBanner({"int14 AX=0400", "get", "set 0191:0103", "int14 AX=0400",
                   "line FEHLER: Beim Laden von ATTRAPPE ist ein Fehler aufgetreten!",
                   "set F000:11A0", "end 2"}),
       Bios},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SimDos s;
    s.Int14 = c.Installed;
    s.FrontInterceptsHooks = c.FrontInterceptsHooks;
    EXPECT_EQ(Load(s), c.ExitCode);
    EXPECT_EQ(s.EndCode, c.ExitCode);
    EXPECT_EQ(s.Resident, c.ExitCode == 0);
    EXPECT_EQ(s.Ops, c.Ops);
    FarAddress leads = s.FrontInterceptsHooks ? s.BehindFront : s.Int14;
    EXPECT_EQ(Addr(leads), Addr(c.Int14After));
  }
}

TEST(AttrappeLoaderTest, InstallationTestRegisters) {
  SimDos s;
  Load(s);
  ASSERT_EQ(s.Int14Inputs.size(), 2u);
  const FossilRegs& first = s.Int14Inputs[0];
  EXPECT_EQ(first.AX, 0x0400);
  for (uint16_t v : {first.BX, first.CX, first.DX, first.SI, first.DI, first.BP, first.DS,
                     first.ES})
    EXPECT_EQ(v, 0);
  // The test after hooking: AH = 04h, AL = 0, the rest as the first call
  // returned it.
  const FossilRegs& second = s.Int14Inputs[1];
  EXPECT_EQ(second.AX, 0x0400);
  EXPECT_EQ(second.BX, 0xB105);
  EXPECT_EQ(second.CX, 0xC105);
  EXPECT_EQ(second.DX, 0);
}

}  // namespace
