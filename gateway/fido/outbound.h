// Names in McMail's outbound: zone directories, point directories and flow
// files, all derived from an address in hexadecimal.
#pragma once

#include <cstdint>

#include "gateway/fido/address.h"
#include "platform/text.h"

// How the names made in the outbound are spelled: as McMail writes them
// (upper case), or as Linux BSO mailers look for them, which match a zone's
// or point's directory by its exact name: lower-case hexadecimal digits and
// extensions, and a zone's directory beside the outbound as the host
// spells the outbound.
enum class Spelling : uint8_t { Dos, Bso };

Str255 HexText(int32_t value, int32_t minWidth);
// Creates the directories; errorCode is 0 or the DOS code of the later
// creation that failed.
Str255 OutboundDirectory(StrRef base, int32_t mainZone, const FidoAddress& address,
                         int32_t& errorCode, Spelling spelling = Spelling::Dos);
Str255 FlowFileName(StrRef base, int32_t mainZone, const FidoAddress& address,
                    StrRef flavour, Spelling spelling = Spelling::Dos);
// The outbound directory base with its last component as the host spells
// it, where that differs from the text only in the case of a to z (the
// text itself otherwise): the stem of the zones' directories a Linux BSO
// mailer looks for.
Str255 HostSpelledBase(StrRef base);
// Letters A to Z in lower case, every other character as it is.
Str255 LowerAz(StrRef text);
