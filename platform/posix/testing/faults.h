// Inside the tests' layer: every call on a file passes Enter before the
// backend's service and Leave after it, in the order the program makes
// them, with what it is about. The fault plan acts in Enter; the handles'
// paths are learnt in Leave.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/services.h"

namespace Faults {

// In the order of the plan's service names.
enum class Service : uint8_t {
  Open, Create, CreateNew, Read, Write, Seek, Truncate, Close, GetStamp, SetStamp,
  Delete, Rename, MakeDir, FindFirst, FindNext, FreeSpace, Lock, Sync,
};

// One call on the file services.
struct Call {
  Service Kind = Service::Open;
  bool Changes = false;     // file-changing: counted and traced
  FileHandle Handle = -1;   // a call on a handle: which (an open's: the one it gave)
  std::string_view Path;    // the DOS path (a handle's: the one it was opened by)
  std::string_view Other;   // a rename's new path
  int64_t Offset = -1;      // where a write or a cut starts in the file
  uint32_t Length = 0;      // a write's bytes asked for
  uint64_t Number = 0;      // a file-changing call's number (FileChangeCount)
};

// What the plan makes of a call that goes on.
struct Outcome {
  bool Fail = false;   // fail with DOS error Value (free space: report Value bytes)
  bool Short = false;  // a write stores only its first Value bytes
  uint32_t Value = 0;
};

// The start of a call: counts, numbers and traces a file-changing call and
// lets the plan act (a crash ends the process here, a break is noted for
// the service's own start to hand on).
Outcome Enter(Call& call);
// The end of a call the backend made (not one the plan failed), with its
// DOS error (0: done); free space, which changes and holds nothing, has
// none.
void Leave(const Call& call, uint16_t result);
// The process ends (with a code or by a break): a cut planned for the end
// acts now.
void AtEnd();

}  // namespace Faults
