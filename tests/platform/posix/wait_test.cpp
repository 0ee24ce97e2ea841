// WaitForKey, the wait of a fatal error's pause: a key ends it at once, and
// so does an input at its end; without one the time passes, on the host's
// clock and on a fake one, which moves on by the time waited, so that a
// pause always ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/host_screen.h"
#include "platform/posix/testing/hooks.h"
#include "platform/services.h"

namespace {

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedStdin_ = dup(STDIN_FILENO);
    HostScreenReset();
    ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 12, 0, 0));
  }
  void TearDown() override {
    HostFs::ClearFakeClock();
    dup2(savedStdin_, STDIN_FILENO);
    close(savedStdin_);
    HostScreenReset();
  }
  // Standard input a pipe holding bytes, its writing end kept open.
  void InputPipe(const std::string& bytes) {
    ASSERT_EQ(pipe(pipe_), 0);
    ASSERT_EQ(write(pipe_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    dup2(pipe_[0], STDIN_FILENO);
    close(pipe_[0]);
    HostScreenReset();
  }
  void ClosePipe() { close(pipe_[1]); }
  static int Hundredths() {
    DosTime t;
    DosGetTime(t);
    return ((t.Hour * 60 + t.Minute) * 60 + t.Second) * 100 + t.Hundredths - 12 * 360000;
  }

  int savedStdin_ = -1;
  int pipe_[2] = {-1, -1};
};

TEST_F(WaitTest, AKeyWaitingEndsItAtOnceWithoutMovingTheClock) {
  HostKeysAtEnd(true);
  HostInjectKeys("k");
  EXPECT_TRUE(WaitForKey(50));
  EXPECT_EQ(Hundredths(), 0);
  EXPECT_EQ(ReadKeyCode(), 'k');
}

TEST_F(WaitTest, AKeyOnStandardInputEndsIt) {
  InputPipe("x");
  EXPECT_TRUE(WaitForKey(50));
  EXPECT_EQ(ReadKeyCode(), 'x');
  ClosePipe();
}

// An input that stays open without a key: the time passes, nothing spins.
TEST_F(WaitTest, WithoutAKeyTheFakeClockMovesOnByTheWholeTimeAsked) {
  InputPipe("");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(WaitForKey(2));
  EXPECT_EQ(Hundredths(), 6);
  ClosePipe();
}

// An input at its end that is no terminal brings no key any more: after
// the keys it still held every wait ends at once, without moving the
// clock, and every key read is Enter.
TEST_F(WaitTest, AnInputAtItsEndEndsEveryWaitAtOnceWithEnter) {
  struct Case {
    const char* Label;
    const char* Held;  // the keys still in it
    bool DevNull;      // /dev/null, else a pipe whose writer has gone
  };
  const Case cases[] = {
      {"a pipe at its end", "", false},
      {"a pipe at its end with a key in it", "x", false},
      {"/dev/null", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 12, 0, 0));
    if (c.DevNull) {
      const int null = open("/dev/null", O_RDONLY);
      ASSERT_GE(null, 0);
      dup2(null, STDIN_FILENO);
      close(null);
      HostScreenReset();
    } else {
      InputPipe(c.Held);
      ClosePipe();
    }
    for (const char* k = c.Held; *k; ++k) {
      EXPECT_TRUE(WaitForKey(50));
      EXPECT_EQ(ReadKeyCode(), *k);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(WaitForKey(50));
      EXPECT_EQ(ReadKeyCode(), 13);
    }
    EXPECT_EQ(Hundredths(), 0);
  }
}

TEST_F(WaitTest, KeysAtTheEndOfInjectedOnesLetTheTimePass) {
  HostKeysAtEnd(true);
  EXPECT_FALSE(WaitForKey(3));
  EXPECT_FALSE(WaitForKey(4));
  EXPECT_EQ(Hundredths(), 7);
}

// ReadKeyCode, the test mode's wait for a key: the fake clock moves on by
// the time it waited, and not at all for a key already there.
TEST_F(WaitTest, AWaitForAKeyMovesTheFakeClockOnByTheTimeItTook) {
  InputPipe("");
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)!write(pipe_[1], "ab", 2);
  });
  EXPECT_EQ(ReadKeyCode(), 'a');
  typist.join();
  const int afterWait = Hundredths();
  EXPECT_GE(afterWait, 30);
  EXPECT_EQ(ReadKeyCode(), 'b');
  EXPECT_EQ(Hundredths(), afterWait);
  ClosePipe();
}

}  // namespace
