#include <gtest/gtest.h>

#include "gateway/fileops/fileops.h"
#include "platform/posix/testing/hooks.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void TearDown() override { HostFs::ClearFakeClock(); }
};

TEST_F(TimerTest, CountsWholeSecondsAlsoAcrossMidnight) {
  struct Case {
    int StartHour, StartMinute, StartSecond, StartHundredths;
    int64_t Advance;  // seconds; hundredths in Hundredths
    int Hundredths;
    int32_t Elapsed;
  } cases[] = {
      {23, 59, 50, 0, 15, 0, 15},             // 00:00:05 the next day
      {10, 0, 0, 0, 0, 99, 0},                // under a second
      {10, 0, 0, 99, 0, 2, 1},                // hundredths are dropped at the start
      {8, 30, 15, 0, 4505, 0, 4505},          // 09:45:20
      {0, 0, 0, 0, 23 * 3600 + 3599, 0, 86399},
      {22, 0, 0, 0, 5 * 3600, 0, 5 * 3600},   // 03:00:00 the next day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.StartHour << ":" << c.StartMinute << ":" << c.StartSecond
                                    << " + " << c.Advance);
    ASSERT_TRUE(HostFs::SetFakeClock(2024, 12, 31, c.StartHour, c.StartMinute, c.StartSecond,
                                     c.StartHundredths));
    StartTimer();
    EXPECT_EQ(StartTime.Hours, c.StartHour);
    EXPECT_EQ(StartTime.Minutes, c.StartMinute);
    EXPECT_EQ(StartTime.Seconds, c.StartSecond);
    HostFs::AdvanceFakeClock(c.Advance, c.Hundredths);
    EXPECT_EQ(ElapsedSeconds(), c.Elapsed);
  }
}

TEST_F(TimerTest, OnlyTheHoursTellThatTheDayChanged) {
  // A reading earlier within the start's hour is no new day.
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 10, 30, 0));
  StartTimer();
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 10, 10, 0));
  EXPECT_EQ(ElapsedSeconds(), -1200);
}

TEST_F(TimerTest, WithoutAStartItMeasuresFromMidnight) {
  StartTime = {0, 0, 0};
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 1, 2, 3));
  EXPECT_EQ(ElapsedSeconds(), 3723);
}

TEST_F(TimerTest, EachStartReplacesTheLastOne) {
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 6, 1, 12, 0, 0));
  StartTimer();
  HostFs::AdvanceFakeClock(100);
  StartTimer();
  HostFs::AdvanceFakeClock(7);
  EXPECT_EQ(ElapsedSeconds(), 7);
}

}  // namespace
