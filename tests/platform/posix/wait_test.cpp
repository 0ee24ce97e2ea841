// WaitForKey, the wait of a fatal error's pause: a key ends it at once;
// without one the time passes, on the host's clock and on a fake one,
// which moves on by the time waited, so that a pause always ends.
#include <gtest/gtest.h>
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

// An input that stays open without a key, and one that has ended (where
// no key can come, the time passes all the same, nothing spins).
TEST_F(WaitTest, WithoutAKeyTheFakeClockMovesOnByTheWholeTimeAsked) {
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "input at its end" : "input open, nothing typed");
    ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 12, 0, 0));
    InputPipe("");
    if (ended) ClosePipe();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(WaitForKey(2));
    EXPECT_EQ(Hundredths(), 6);
    if (!ended) ClosePipe();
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
