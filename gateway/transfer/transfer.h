// The three phases of a netcall.
#pragma once

#include <cstdint>

#include "gateway/config/config.h"
#include "platform/dos.h"
#include "platform/text.h"

constexpr uint16_t PacketHeaderSize = 58;

void SendOutgoing();
void SortInbound();
bool ProbePacket(StrRef path, uint8_t (&header)[PacketHeaderSize]);
void ReceiveIncoming();

// Set by the sending phase when an entry of the send list could not be
// handed over ("Error copying", "File not found"); the run then ends with
// exit code 2, CrossPoint's code for a send error, instead of 0.
extern bool SendEntrySkipped;

// --- Names shared by the phases ------------------------------------------

// Directory part (up to and including the last "\" or ":", at most 67
// characters), name (up to the first "." after it, at most 8) and
// extension (from that "." on, at most 4).
struct SplitName {
  Text<67> Dir;
  Text<8> Name;
  Text<4> Ext;
};
SplitName SplitPath(StrRef path);

// Ends with ".MO", ".TU", ".WE", ".TH", ".FR", ".SA" or ".SU" and exactly
// one more character (compared as written).
bool EndsWithDayCode(StrRef path);
// A mail bundle as the inbound knows it: a day code and "0".."9" or "A".."Z".
bool IsInboundBundle(StrRef name);
bool IsPacketName(StrRef name);  // ends with ".PKT"

// How a file's name may vary when its name is taken at the target.
enum class NameForm : uint8_t {
  Fixed,         // only the name itself
  Packet,        // another name part, ".PKT" kept
  BundleDigit,   // name and day code kept, last character "0".."9"
  BundleLetter,  // name and day code kept, last character "A".."Z"
};
// The form of a packet or inbound mail bundle (by its last character's
// range); Fixed for every other name.
NameForm MailNameForm(StrRef name);

// The first name of the given form under which prefix + name is free (no
// entry of any kind): the name itself when free; a packet counts its name
// part upwards (eight hexadecimal digits as a number, any other name part
// as its first four characters and a four-digit counter); a bundle takes
// the next free last character of its range, round to the one before its
// own. One existence test per candidate. False when every name is taken.
bool FreeName(StrRef prefix, StrRef name, NameForm form, Text<12>& result);

// After a failed copy or move onto a target name that was free before:
// removes what the copy left there (an incomplete target, or a whole one
// whose source could not be deleted), so that the file stays in one place.
void DropFailedTarget(StrRef target);

// After a failed move: removes what it left at the target and ends the run
// with errorNumber, exit code 1.
void MoveOrFail(StrRef source, StrRef target, uint8_t errorNumber);

// --- Directory searches of the phases ------------------------------------

// Files only: read-only, hidden, system and archive; no directories, no
// volume label.
constexpr uint8_t PhaseFileMask = Attr::ReadOnly | Attr::Hidden | Attr::System | Attr::Archive;

// Calls visit(found) for each file a search for pattern returns, in the
// order of the search. visit may move the file away: the search goes on.
template <typename Visit>
void ForEachFile(StrRef pattern, Visit&& visit) {
  FindData found;
  for (uint16_t rc = DosFindFirst(pattern, PhaseFileMask, found); rc == DosErr::None;
       rc = DosFindNext(found))
    visit(found);
}

// Calls visit(dir, found) for each file of the inbound directories, from
// entry 1 to InboundCount, one directory after the other.
template <typename Visit>
void ForEachInboundFile(Visit&& visit) {
  for (uint8_t i = 1; i <= InboundCount; ++i) {
    const PathText& dir = GatewaySettings.Inbound[i];
    Str255 pattern = dir.Ref();
    pattern.Append("*.*");
    ForEachFile(pattern, [&](const FindData& found) { visit(dir.Ref(), found); });
  }
}
