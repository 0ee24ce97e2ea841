// The process services: this process's number, whether the process a lock
// file names is gone, and the wait that keys do not end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.h"
#include "platform/posix/host_screen.h"

namespace {

class LockOwner : public hf::HostDir {};

pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(LockOwner, IsGoneOnlyForALockOfThisProgramWhoseProcessIsGone) {
  EXPECT_EQ(DosProcessId(), static_cast<uint32_t>(getpid()));
  const std::string dead = std::to_string(DeadPid());
  const std::string parent = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  struct Case {
    std::string Text;
    bool Gone;
  } cases[] = {
      {"koppel pid " + dead + " run 0123ABCD\r\n", true},
      {"koppel pid " + dead, true},
      // This process holds no lock yet: one of its number is a dead run's.
      {"koppel pid " + self + " run 0123ABCD\r\n", true},
      {"koppel pid " + parent + " run 0123ABCD\r\n", false},
      {"koppel pid 1 run 0123ABCD\r\n", false},
      {"koppel pid 0 run 0123ABCD\r\n", false},
      {"koppel pid  run\r\n", false},
      {"koppel pid 99999999999 run\r\n", false},
      {dead + "\n", false},
      {"binkd " + dead + "\n", false},
      {"KOPPEL PID " + dead + "\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Put("FLAG.BSY", c.Text);
    const std::string path = DosRoot + "\\FLAG.BSY";
    EXPECT_EQ(HostLockOwnerGone(hf::Ref(path)), c.Gone) << c.Text;
  }
  const std::string missing = DosRoot + "\\NONE.BSY";
  EXPECT_FALSE(HostLockOwnerGone(hf::Ref(missing)));
  Mkdir("DIR.BSY");
  const std::string dir = DosRoot + "\\DIR.BSY";
  EXPECT_FALSE(HostLockOwnerGone(hf::Ref(dir)));
}

// A key typed does not end the wait: the fake clock moves on by the whole
// time, and the key stays for whoever reads keys.
TEST(Idle, MovesTheFakeClockOnWhateverKeysWait) {
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 12, 0, 0));
  HostInjectKeys("x");
  DosIdle(250);
  DosTime t;
  DosGetTime(t);
  EXPECT_EQ(t.Second, 2);
  EXPECT_EQ(t.Hundredths, 50);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyCode(), 'x');
  HostFs::ClearFakeClock();
  HostScreenReset();
}

}  // namespace
