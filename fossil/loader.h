// ATTRAPPE's loader: the installation test, hooking interrupt 14h, the
// test after hooking and going resident, against a small set of DOS
// operations so that its order and messages can be followed anywhere.
#pragma once

#include <cstdint>

#include "fossil/reply.h"
#include "platform/text.h"

struct FarAddress {
  uint16_t Offset, Segment;
};

inline bool operator==(FarAddress a, FarAddress b) {
  return a.Offset == b.Offset && a.Segment == b.Segment;
}

struct AttrappeDos {
  void (*CallInt14)(FossilRegs& regs);  // every register in and out
  FarAddress (*GetInt14Vector)();
  void (*SetInt14Vector)(FarAddress handler);
  void (*WriteLine)(StrRef line);  // a line end follows
  void (*End)(uint8_t exitCode);
  void (*StayResident)(uint8_t exitCode, uint16_t paragraphs);
  FarAddress Handler;           // the resident interrupt 14h entry
  uint16_t ResidentParagraphs;  // what stays, program segment prefix on
};

// Runs the loader to its end and returns the exit code it ended with (the
// DOS operations End and StayResident do not come back there).
uint8_t LoadAttrappe(const AttrappeDos& dos);
