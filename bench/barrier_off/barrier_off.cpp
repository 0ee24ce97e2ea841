// Takes the place of the backend's barrier in koppel_no_barrier: linked
// ahead of the backend's library, whose definition the linker then passes
// over, so that nothing is synced and the netcall's cost without its
// barriers can be set beside its cost with them.
#include "platform/posix/seams.h"

uint16_t PosixHost::DosBarrier() { return DosErr::None; }
