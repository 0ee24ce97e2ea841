// The three phases of a netcall.
#pragma once

#include <cstdint>

#include "platform/text.h"

constexpr uint16_t PacketHeaderSize = 58;

void SendOutgoing();
void SortInbound();
bool ProbePacket(StrRef path, uint8_t (&header)[PacketHeaderSize]);
void ReceiveIncoming();
