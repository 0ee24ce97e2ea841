// Internals of the POSIX backend's fault plan (see host_fs.h): every file
// service announces itself here at its start. Not for the programs' code.
#pragma once

#include <cstdint>
#include <string_view>

namespace Faults {

// In the order of the plan's service names.
enum class Service : uint8_t {
  Open, Create, CreateNew, Read, Write, Seek, Truncate, Close, GetStamp, SetStamp,
  Delete, Rename, MakeDir, FindFirst, FindNext, FreeSpace, Lock,
};

// What the plan makes of a call that goes on.
struct Outcome {
  bool Fail = false;   // fail with DOS error Value (free space: report Value bytes)
  bool Short = false;  // a write stores only its first Value bytes
  uint32_t Value = 0;
};

// The start of a call on a file: counts and traces a file-changing call,
// lets the plan act (a crash ends the process here, a break is noted), and
// hands on a pending break. path is the call's DOS path (a handle's: the
// one it was opened by), other a rename's new one.
Outcome Enter(Service service, bool changes, std::string_view path, std::string_view other = {});

}  // namespace Faults
