// The shared configuration of a run and its readers.
#pragma once

#include <cstdint>

#include "gateway/fido/address.h"
#include "gateway/screen/screen.h"
#include "platform/text.h"

constexpr uint8_t MaxBoxes = 20;
constexpr uint8_t MaxSendEntries = 200;
constexpr uint8_t MaxInbound = 4;
constexpr uint8_t MaxSemaphores = 3;

struct BoxEntry {
  FidoAddress Address;
  Text<8> BundlePrefix;
  Text<8> BoxName;
};

// Entries are numbered from 1; Entry[0] is unused.
struct BoxTableRecord {
  uint8_t Count;
  BoxEntry Entry[MaxBoxes + 1];
};

struct GatewaySettingsRecord {
  PathText InPath;
  PathText MailPath;
  PathText Outbound;
  PathText Inbound[MaxInbound + 1];           // 1 .. InboundCount
  PathText SemaphoreDir;
  Text<12> SemaphoreNames[MaxSemaphores + 1];  // 1 .. 3
  Text<4> FlowFlavour;
  // FlowPaths=Host: flow-file lines as the host names the files, and the
  // outbound's new names as Linux BSO mailers spell them (where the host
  // has paths of its own).
  bool HostFlowPaths;
  // Seconds to wait for another mailer's session with the called node to
  // end; hours after which its busy flag counts as left by a crash.
  uint16_t BusyWait;
  uint16_t BusyAge;
  // Values that did not fit their texts when read: never used as paths.
  bool InPathCut, MailPathCut, OutboundCut, SemaphoreDirCut;
  bool InboundCut[MaxInbound + 1];
};

struct SendListRecord {
  uint8_t Count;
  PathText Entry[MaxSendEntries + 1];  // 1 .. Count
  bool Cut[MaxSendEntries + 1];        // the entry did not fit its text
};

extern BoxTableRecord BoxTable;
extern uint8_t MainBoxIndex;
extern GatewaySettingsRecord GatewaySettings;
extern uint8_t InboundCount;
extern SendListRecord SendList;
extern FidoAddress CalledAddress;
extern Str255 NetcallText;
extern Str255 NetcallPhone;
extern Text<12> LogFileName;
extern bool ExtendedFileNames;

// The spool directory of box number box: its box name and ".SPL".
Text<12> SpoolDirectory(uint8_t box);

// Empties every record and global of the configuration (program start).
void ClearConfiguration();
void ReadBoxFiles();
void ReadMainBox();
void ReadCommandFile();
// The command file (the one argument) has a last Language= line whose
// value starts with E or e.
bool CommandFileAsksEnglish();
void ReadGatewaySettings();
// A KOPPEL.INI line the program reads: a key it knows, an address line, a
// comment (";") or an empty line. Any other is ignored, with a warning.
bool KnownSettingsLine(StrRef line);
// The warning for inbound i (1 .. InboundCount) that is no directory: mail
// there would never be taken up, without a word. It names the KOPPEL.INI
// line the inbound was read from; KOPPEL.EXE, whose notes reach no one,
// keeps no line for it.
#ifndef KOPPEL_NO_HOST_NOTES
void WarnMissingInbound(uint8_t i);
#else
inline void WarnMissingInbound(uint8_t) {}
#endif
