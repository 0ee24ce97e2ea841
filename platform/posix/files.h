// What the POSIX backend's file services (files.cpp) share with its
// directory search: the host's answers in DOS's terms. Not for the
// programs' code.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace DosView {

// The DOS read-only attribute: the owner's write bit is clear.
bool IsReadOnly(const struct stat& st);

// What a host entry is to DOS. A symbolic link counts as what it leads to;
// a file of 2 GiB or more, which DOS's signed 32-bit sizes cannot hold, a
// link that leads nowhere, a pipe, a socket and a block device are entries
// DOS cannot use: their names are taken, nothing opens them.
enum class EntryKind : uint8_t { File, Directory, Device, Unusable };
struct HostEntry {
  EntryKind Kind;
  bool Link;       // a symbolic link at the name itself
  struct stat St;  // of what it leads to (of the link, when that is nothing)
};
// False when the name is not there (any more).
bool LookAt(const std::string& host, HostEntry& entry);
// The DOS error code for a host error; fallback where DOS has none alike.
// The error is noted as the call's cause (Cause).
uint16_t ErrnoToDos(int err, uint16_t fallback);
// The host's error behind the failure of the service in hand, or behind a
// write that stored less than it was given, for HostFailureReason; one
// that DOS's codes say as well (a name not found) is none.
void Cause(int err);
// Before a call on a path: what handles gathered (DosGatherWrites) goes to
// the host, so that no file shows less than was written to it.
void SettleGathered();
// Before a key is looked for or read: every file's end is asked of the
// host again.
void FileEndsForgotten();
// Packs a host time as DOS time and date (local time, 1980..2107).
void PackDosTime(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate);

}  // namespace DosView
