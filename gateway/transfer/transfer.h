// The three phases of a netcall.
#pragma once

#include <cstdint>

#include "gateway/config/config.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "platform/services.h"
#include "platform/text.h"

constexpr uint16_t PacketHeaderSize = 58;

void SendOutgoing();
// Takes the called node's busy flag (flowPath: its flow file) for the rest
// of the run: nullptr. Otherwise the reason to skip every entry of the send
// list ("Node busy": no mailer's session with the node ended within
// BusyWait= seconds), and nothing of the node's outbound is to be touched.
const char* HoldCalledNode(StrRef flowPath);
// For the check of a set-up: the busy flag of the node whose flow file is
// flowPath; whether a flag there was left by a crash (a koppel's whose
// process is gone, or older than BusyAge= hours); the minutes from a DOS
// date and time to the clock's now.
PathText BusyFlagOf(StrRef flowPath);
bool BusyFlagLeftBehind(StrRef flag);
int32_t StampAgeMinutes(uint16_t date, uint16_t time);
void SortInbound();
// The box whose spool a bundle of the inbound goes to (by its prefix), or
// a packet (by the destination in its header); the main box for any other.
uint8_t BoxOfBundle(StrRef name);
uint8_t BoxOfPacket(StrRef path);
bool ProbePacket(StrRef path, uint8_t (&header)[PacketHeaderSize]);
void ReceiveIncoming();

// --- Names shared by the phases ------------------------------------------

// Ends with ".MO", ".TU", ".WE", ".TH", ".FR", ".SA" or ".SU" and exactly
// one more character (compared as written).
bool EndsWithDayCode(StrRef path);
// A mail bundle as the inbound knows it: a day code and "0".."9" or "A".."Z".
bool IsInboundBundle(StrRef name);
bool IsPacketName(StrRef name);  // ends with ".PKT"

// The form of a packet or inbound mail bundle (by its last character's
// range); Fixed for every other name.
NameForm MailNameForm(StrRef name);

// A move under the given form, or the end of the run with errorNumber,
// exit code 1; the name the file got.
PathText MoveOrFail(StrRef source, StrRef target, NameForm form, uint8_t errorNumber);
// The moves of a phase's batch completed, or the run ends with the error.
void FlushMovesOrFail(uint8_t errorNumber);

// --- Directory searches of the phases ------------------------------------


// Calls visit(found) for each file a search for pattern returns, in the
// order of the search; a copy's temporary is no mail and is passed over,
// and so is a host's link, which is not the file itself (the search lists
// no entry DOS cannot use: a pipe, a file of 2 GiB or more). visit may
// move the file away: the search goes on.
// The first call's code is returned.
template <typename Visit>
uint16_t ForEachFile(StrRef pattern, Visit&& visit) {
  FindData found;
  const uint16_t first = DosFindFirst(pattern, Attr::FilesOnly, found);
  for (uint16_t rc = first; rc == DosErr::None; rc = DosFindNext(found))
    if (!IsTemporaryName(found.NameRef()) && (found.Attribute & Attr::Link) == 0) visit(found);
  return first;
}

// Calls visit(dir, found) for each file of the inbound directories, from
// entry 1 to InboundCount, one directory after the other. An inbound cut
// when read, or whose pattern does not fit a path, is searched as DOS
// searches a path too long: nothing is found there. missing(i) is called
// for an inbound whose path leads to no directory.
template <typename Visit, typename Missing>
void ForEachInboundFile(Visit&& visit, Missing&& missing) {
  for (uint8_t i = 1; i <= InboundCount; ++i) {
    const PathText& dir = GatewaySettings.Inbound[i];
    PathText pattern;
    if (GatewaySettings.InboundCut[i] || !JoinPath(dir, "*.*", pattern)) continue;
    if (ForEachFile(pattern, [&](const FindData& found) { visit(dir.Ref(), found); }) ==
        DosErr::PathNotFound)
      missing(i);
  }
}
template <typename Visit>
void ForEachInboundFile(Visit&& visit) {
  ForEachInboundFile(visit, [](uint8_t) {});
}
