// The three phases of a netcall.
#pragma once

#include <cstdint>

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
