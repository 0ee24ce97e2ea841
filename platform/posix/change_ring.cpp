// A multishot poll request per descriptor in an io_uring: each time one
// becomes ready the kernel posts a completion into the ring's memory, so
// that the cache's look for news before a lookup reads memory instead of
// calling poll. The completion is posted as task work of this process,
// which runs when it next leaves the kernel: whoever changed something and
// then let this process know (by anything it reads) has had its change
// posted by then. A request the kernel ends (a full completion queue, an
// error) is made anew, and counts as news.
#include "platform/posix/change_ring.h"

#include <errno.h>
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace ChangeRing {

namespace {

struct Ring {
  int Fd = -1;
  void* SqMap = nullptr;
  size_t SqLen = 0;
  void* CqMap = nullptr;
  size_t CqLen = 0;
  io_uring_sqe* Sqes = nullptr;
  size_t SqesLen = 0;
  unsigned* SqTail = nullptr;
  unsigned* SqMask = nullptr;
  unsigned* SqArray = nullptr;
  unsigned* SqFlags = nullptr;
  unsigned* CqHead = nullptr;
  unsigned* CqTail = nullptr;
  unsigned* CqMask = nullptr;
  io_uring_cqe* Cqes = nullptr;
  int Watched[2] = {-1, -1};
  unsigned Events[2] = {POLLIN, POLLPRI};
};

Ring gRing;
bool gAllowed = true;

template <class T>
T* At(void* base, uint32_t offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

unsigned LoadAcquire(unsigned* p) { return std::atomic_ref<unsigned>(*p).load(std::memory_order_acquire); }
void StoreRelease(unsigned* p, unsigned v) { std::atomic_ref<unsigned>(*p).store(v, std::memory_order_release); }

void Unmap() {
  if (gRing.Sqes) munmap(gRing.Sqes, gRing.SqesLen);
  if (gRing.CqMap && gRing.CqMap != gRing.SqMap) munmap(gRing.CqMap, gRing.CqLen);
  if (gRing.SqMap) munmap(gRing.SqMap, gRing.SqLen);
}

// Submits one multishot poll for watched descriptor which.
bool Arm(int which) {
  unsigned tail = *gRing.SqTail;
  unsigned index = tail & *gRing.SqMask;
  io_uring_sqe& sqe = gRing.Sqes[index];
  std::memset(&sqe, 0, sizeof sqe);
  sqe.opcode = IORING_OP_POLL_ADD;
  sqe.fd = gRing.Watched[which];
  sqe.poll32_events = gRing.Events[which];
  sqe.len = IORING_POLL_ADD_MULTI;
  sqe.user_data = static_cast<uint64_t>(which);
  gRing.SqArray[index] = index;
  StoreRelease(gRing.SqTail, tail + 1);
  long r;
  do r = syscall(__NR_io_uring_enter, gRing.Fd, 1, 0, 0, nullptr, 0);
  while (r < 0 && errno == EINTR);
  return r == 1;
}

}  // namespace

bool Start(int queue, int mounts) {
  Stop();
  if (!gAllowed || queue < 0) return false;
  io_uring_params p;
  std::memset(&p, 0, sizeof p);
  p.flags = IORING_SETUP_COOP_TASKRUN;
  int fd = static_cast<int>(syscall(__NR_io_uring_setup, 8, &p));
  if (fd < 0 && errno == EINVAL) {
    std::memset(&p, 0, sizeof p);
    fd = static_cast<int>(syscall(__NR_io_uring_setup, 8, &p));
  }
  if (fd < 0) return false;
  gRing.Fd = fd;
  gRing.SqLen = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  gRing.CqLen = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single && gRing.CqLen > gRing.SqLen) gRing.SqLen = gRing.CqLen;
  void* sq = mmap(nullptr, gRing.SqLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
  void* cq = single ? sq
                    : mmap(nullptr, gRing.CqLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                           IORING_OFF_CQ_RING);
  gRing.SqesLen = p.sq_entries * sizeof(io_uring_sqe);
  void* sqes = mmap(nullptr, gRing.SqesLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
  gRing.SqMap = sq == MAP_FAILED ? nullptr : sq;
  gRing.CqMap = cq == MAP_FAILED ? nullptr : cq;
  gRing.Sqes = sqes == MAP_FAILED ? nullptr : static_cast<io_uring_sqe*>(sqes);
  if (!gRing.SqMap || !gRing.CqMap || !gRing.Sqes) {
    Stop();
    return false;
  }
  gRing.SqTail = At<unsigned>(sq, p.sq_off.tail);
  gRing.SqMask = At<unsigned>(sq, p.sq_off.ring_mask);
  gRing.SqArray = At<unsigned>(sq, p.sq_off.array);
  gRing.SqFlags = At<unsigned>(sq, p.sq_off.flags);
  gRing.CqHead = At<unsigned>(cq, p.cq_off.head);
  gRing.CqTail = At<unsigned>(cq, p.cq_off.tail);
  gRing.CqMask = At<unsigned>(cq, p.cq_off.ring_mask);
  gRing.Cqes = At<io_uring_cqe>(cq, p.cq_off.cqes);
  gRing.Watched[0] = queue;
  gRing.Watched[1] = mounts;
  if (!Arm(0) || (mounts >= 0 && !Arm(1))) {
    Stop();
    return false;
  }
  return true;
}

Ready Take() {
  Ready ready;
  if (gRing.Fd < 0) return ready;
  bool rearm[2] = {false, false};
  // Completions that did not fit are held by the kernel: news of both.
  if (std::atomic_ref<unsigned>(*gRing.SqFlags).load(std::memory_order_acquire) & IORING_SQ_CQ_OVERFLOW) {
    syscall(__NR_io_uring_enter, gRing.Fd, 0, 0, IORING_ENTER_GETEVENTS, nullptr, 0);
    ready.Queue = ready.Mounts = true;
  }
  unsigned head = *gRing.CqHead;
  const unsigned tail = LoadAcquire(gRing.CqTail);
  for (; head != tail; ++head) {
    const io_uring_cqe& cqe = gRing.Cqes[head & *gRing.CqMask];
    int which = cqe.user_data == 1 ? 1 : 0;
    (which == 0 ? ready.Queue : ready.Mounts) = true;
    if (!(cqe.flags & IORING_CQE_F_MORE)) rearm[which] = true;
  }
  StoreRelease(gRing.CqHead, head);
  for (int which = 0; which < 2; ++which)
    if (rearm[which] && gRing.Watched[which] >= 0 && !Arm(which)) {
      // No ring to be had any more: the cache polls from now on.
      Stop();
      ready.Queue = ready.Mounts = true;
      break;
    }
  return ready;
}

void Stop() {
  Unmap();
  if (gRing.Fd >= 0) close(gRing.Fd);
  gRing = Ring{};
}

void Forget() {
  // The child's copies of the mappings and the descriptor only; the
  // parent's ring goes on.
  Unmap();
  if (gRing.Fd >= 0) close(gRing.Fd);
  gRing = Ring{};
}

bool Running() { return gRing.Fd >= 0; }

void Allow(bool allowed) {
  gAllowed = allowed;
  if (!allowed) Stop();
}

}  // namespace ChangeRing
