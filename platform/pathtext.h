// Path expansion on the text alone, as DOS programs expand names: for a
// backend whose system keeps the current directory itself.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The drive a path names (0 = A:), or defaultDrive when it names none; rest
// is the text after the drive. 0xFF for a drive letter that is no letter.
uint8_t PathDrive(StrRef path, uint8_t defaultDrive, StrRef& rest);

// Drive, then currentDir (the drive's current directory as DOS reports
// it: no drive, no leading "\") in front of a relative rest, "." and ".."
// resolved ("..": never above the root), "\" or "/" separators as one "\",
// a to z in upper case, everything else kept as it stands. A trailing
// separator stays (a trailing "." or ".." adds none); an empty rest names
// the current directory itself.
void ExpandPathText(uint8_t drive, StrRef currentDir, StrRef rest, Text<255>& full);
