// What the POSIX backend's file services (files.cpp) share with its
// directory search: the host's answers in DOS's terms. Not for the
// programs' code.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace DosView {

// The DOS read-only attribute: the owner's write bit is clear.
bool IsReadOnly(const struct stat& st);
// The DOS error code for a host error; fallback where DOS has none alike.
uint16_t ErrnoToDos(int err, uint16_t fallback);
// Packs a host time as DOS time and date (local time, 1980..2107).
void PackDosTime(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate);

}  // namespace DosView
