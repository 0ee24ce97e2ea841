// The handles of a change in progress, closed before the run's end touches
// the files, and the names of the copies' temporaries.
#include "gateway/journal/internal.h"

namespace {

constexpr uint8_t MaxTracked = 4;
FileHandle Tracked[MaxTracked];
uint8_t TrackedCount = 0;
uint32_t TempCounter = 0;

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

namespace Journal {

void ResetTemporaries() { TempCounter = 0; }

void CloseTrackedHandles() {
  for (uint8_t i = 0; i < TrackedCount; ++i) DosClose(Tracked[i]);
  TrackedCount = 0;
}

}  // namespace Journal

void TrackHandle(FileHandle handle) {
  if (TrackedCount < MaxTracked) Tracked[TrackedCount++] = handle;
}

void UntrackHandle(FileHandle handle) {
  for (uint8_t i = 0; i < TrackedCount; ++i)
    if (Tracked[i] == handle) {
      Tracked[i] = Tracked[--TrackedCount];
      return;
    }
}

bool IsTemporaryName(StrRef name) {
  if (name.Len != 12 || name[0] != '~' || name[1] != 'K' || name[2] != 'P') return false;
  for (uint16_t i = 3; i < 8; ++i)
    if (!IsUpperHex(name[i])) return false;
  return SameText(name.Sub(8), ".$$$");
}

Text<12> NextTemporaryName() {
  Text<12> name("~KP");
  name += HexDigits(Journal::RunId + TempCounter++, 5);
  name += ".$$$";
  return name;
}

void SweepTemporaries(StrRef dir) {
  PathText pattern = dir;
  if (!pattern.Empty() && pattern.Last() != '\\' && pattern.Last() != ':') pattern.Append('\\');
  const uint16_t dirLen = pattern.Length();
  pattern.Append("~KP?????.$$$");
  if (pattern.Length() != dirLen + 12) return;  // never under a cut name
  // One at a time, the search begun again after each: nothing relies on a
  // search across a removal. Bounded: a name that will not go is passed by.
  for (uint16_t tries = 0; tries < 1024; ++tries) {
    FindData found;
    if (DosFindFirst(pattern, Attr::FilesOnly, found) != DosErr::None) return;
    bool removed = false;
    do {
      if (!IsTemporaryName(found.NameRef())) continue;
      PathText path = pattern.Ref().Left(dirLen);
      path.Append(found.NameRef());
      removed = DosDelete(path) == DosErr::None;
    } while (!removed && DosFindNext(found) == DosErr::None);
    if (!removed) return;
  }
}
