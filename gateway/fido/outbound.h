// Names in McMail's outbound: zone directories, point directories and flow
// files, all derived from an address in hexadecimal.
#pragma once

#include <cstdint>

#include "gateway/fido/address.h"
#include "platform/text.h"

Str255 HexText(int32_t value, int32_t minWidth);
// Creates the directories; errorCode is 0 or the DOS code of the later
// creation that failed.
Str255 OutboundDirectory(StrRef base, int32_t mainZone, const FidoAddress& address,
                         int32_t& errorCode);
Str255 FlowFileName(StrRef base, int32_t mainZone, const FidoAddress& address,
                    StrRef flavour);
