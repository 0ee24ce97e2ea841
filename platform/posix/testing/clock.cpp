// The tests' fake clock, wrapped around the backend's clock and waits: it
// stands still until it is advanced, and a wait moves it on by the time the
// wait took instead of passing real time where none needs to pass.
#include <time.h>

#include <cstdint>
#include <string_view>

#include "platform/posix/breaks.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/seams.h"
#include "platform/posix/testing/hooks.h"
#include "platform/services.h"

namespace {

// The fake clock in hundredths of a second since 1970-01-01 00:00 of the
// local calendar (no time zone: it is the local time itself).
bool gFake = false;
int64_t gFakeHundredths = 0;
int gFakeStep = 0;

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

struct Now {
  int Year, Month, Day, DayOfWeek, Hour, Minute, Second, Hundredths;
};

Now ReadFakeClock() {
  Now n;
  int64_t h = gFakeHundredths;
  int64_t days = h >= 0 ? h / 8640000 : -((-h + 8639999) / 8640000);
  int64_t rest = h - days * 8640000;
  unsigned m, d;
  CivilFromDays(days, n.Year, m, d);
  n.Month = static_cast<int>(m);
  n.Day = static_cast<int>(d);
  n.DayOfWeek = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  n.Hour = static_cast<int>(rest / 360000);
  n.Minute = static_cast<int>(rest / 6000 % 60);
  n.Second = static_cast<int>(rest / 100 % 60);
  n.Hundredths = static_cast<int>(rest % 100);
  gFakeHundredths += gFakeStep;
  return n;
}

int64_t MonotonicHundredths() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}

}  // namespace

namespace HostFs {

bool SetFakeClock(int year, int month, int day, int hour, int minute, int second, int hundredths) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || hundredths < 0 || hundredths > 99)
    return false;
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  gFakeHundredths = days * 8640000 + hour * 360000 + minute * 6000 + second * 100 + hundredths;
  gFake = true;
  return true;
}

void AdvanceFakeClock(int64_t seconds, int hundredths) {
  gFakeHundredths += seconds * 100 + hundredths;
}

void StepFakeClockOnEachReading(int hundredths) { gFakeStep = hundredths; }

void ClearFakeClock() {
  gFake = false;
  gFakeStep = 0;
}
bool FakeClockActive() { return gFake; }

bool SetFakeClockFromText(std::string_view t) {
  // YYYY-MM-DD HH:MM:SS
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
    return false;
  auto num = [&](size_t at, size_t len, int& v) {
    v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
      !num(17, 2, s))
    return false;
  return SetFakeClock(y, mo, d, h, mi, s, 0);
}

}  // namespace HostFs

void DosGetDate(DosDate& date) {
  if (!gFake) return PosixHost::DosGetDate(date);
  PosixCheckBreak();
  Now n = ReadFakeClock();
  date.Year = static_cast<uint16_t>(n.Year);
  date.Month = static_cast<uint8_t>(n.Month);
  date.Day = static_cast<uint8_t>(n.Day);
  date.DayOfWeek = static_cast<uint8_t>(n.DayOfWeek);
}

void DosGetTime(DosTime& time) {
  if (!gFake) return PosixHost::DosGetTime(time);
  PosixCheckBreak();
  Now n = ReadFakeClock();
  time.Hour = static_cast<uint8_t>(n.Hour);
  time.Minute = static_cast<uint8_t>(n.Minute);
  time.Second = static_cast<uint8_t>(n.Second);
  time.Hundredths = static_cast<uint8_t>(n.Hundredths);
}

// The idle time passes on the fake clock alone.
void DosIdle(uint8_t hundredths) {
  if (!gFake) return PosixHost::DosIdle(hundredths);
  PosixHost::DosIdle(0);
  HostFs::AdvanceFakeClock(0, hundredths);
}

bool WaitForKey(uint8_t hundredths) {
  if (!gFake) return PosixHost::WaitForKey(hundredths);
  if (KeyWaiting()) return true;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const bool waiting = PosixHost::AwaitKey(hundredths);
  // The whole time asked for when no key came, so that a pause without one
  // ends as it does on a real clock.
  clock_gettime(CLOCK_MONOTONIC, &end);
  int64_t waited = (end.tv_sec - start.tv_sec) * 100 + (end.tv_nsec - start.tv_nsec) / 10000000;
  if (!waiting || waited > hundredths) waited = hundredths;
  HostFs::AdvanceFakeClock(0, static_cast<int>(waited < 0 ? 0 : waited));
  return waiting;
}

// The time a wait for a key took, as a real clock; a key already there
// takes no time.
uint8_t ReadKeyCode() {
  if (!gFake) return PosixHost::ReadKeyCode();
  PosixHost::ReadKeyStart();
  if (HostPendingKeys() > 0) return PosixHost::TakeKey();
  const int64_t start = MonotonicHundredths();
  const uint8_t code = PosixHost::TakeKey();
  const int64_t waited = MonotonicHundredths() - start;
  if (waited > 0) HostFs::AdvanceFakeClock(waited / 100, static_cast<int>(waited % 100));
  return code;
}
