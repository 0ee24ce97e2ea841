// Whether the directory cache's change queue or the mount table has news,
// told without a system call (change_ring.cpp): an io_uring whose poll
// requests on the two descriptors post their readiness into memory shared
// with the kernel. Where the host has no io_uring, Start fails and the
// cache polls. Not for the programs' code.
#pragma once

namespace ChangeRing {

struct Ready {
  bool Queue = false;   // the inotify descriptor has events
  bool Mounts = false;  // the mount table changed
};

// Watches both descriptors (mounts may be -1); false when no ring can be
// had. Readiness caused by anyone shows at the latest once this process
// has made its next system call.
bool Start(int queue, int mounts);
// What became ready since the last look.
Ready Take();
// Closes the ring (before the descriptors it watches are closed).
void Stop();
// In a child of fork: the ring is the parent's; it is dropped untouched.
void Forget();
bool Running();
// For tests: the ring off (the cache then polls) or on again.
void Allow(bool allowed);

}  // namespace ChangeRing
