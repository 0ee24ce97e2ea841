// Inside the tests' layer: the power-cut model. While the plan holds a cut,
// every file-changing call since the last barrier leaves what it takes to
// undo it (as SQLite's pager keeps a journal): a file's bytes before its
// first change, a deleted file itself, a rename's two names, that a created
// file or directory did not exist. A cut then turns the host's files into
// what a power cut would leave, and a barrier drops what it covers.
#pragma once

#include <cstdint>

#include "platform/posix/testing/faults.h"

namespace PowerCut {

enum class Mode : uint8_t {
  Names,   // every name change kept, every unsynced content lost
  None,    // nothing unsynced kept
  Random,  // a seeded choice of what is kept; kept sectors may be garbled
};

// Recording on or off; off drops what was recorded.
void Record(bool on);
bool Recording();
// Before a call goes on (a content snapshot, a file about to be deleted)
// and after it was made, with its DOS error.
void Before(const Faults::Call& call);
void After(const Faults::Call& call, uint16_t result);
// Everything recorded so far is on stable storage.
void Barrier();
// Turns the files into what the cut leaves and drops the records.
void Cut(Mode mode, uint32_t seed);

}  // namespace PowerCut
