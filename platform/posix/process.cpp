// Clock, environment and command line of the POSIX backend, and the code
// location of a run-time error.
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/breaks.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/names.h"
#include "platform/services.h"

extern "C" char __executable_start;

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

Now ReadClock() {
  Now n;
  if (gFake) {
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
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  n.Year = tm.tm_year + 1900;
  n.Month = tm.tm_mon + 1;
  n.Day = tm.tm_mday;
  n.DayOfWeek = tm.tm_wday;
  n.Hour = tm.tm_hour;
  n.Minute = tm.tm_min;
  n.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  n.Hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return n;
}

std::vector<std::string> gArgs;  // code page 437 where the host's text allows

std::string FromHost(const char* s) {
  std::string cp;
  if (DosView::HostToCp437(s, cp)) return cp;
  return s;
}

void AssignCut(Text<255>& out, const std::string& s) {
  out.Assign(StrRef(s.data(), static_cast<uint16_t>(s.size() > 255 ? 255 : s.size())));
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

void SetCommandLine(int argc, char** argv) {
  gArgs.clear();
  for (int i = 0; i < argc; ++i) gArgs.push_back(argv[i] ? FromHost(argv[i]) : std::string());
}

}  // namespace HostFs

void DosGetDate(DosDate& date) {
  PosixCheckBreak();
  Now n = ReadClock();
  date.Year = static_cast<uint16_t>(n.Year);
  date.Month = static_cast<uint8_t>(n.Month);
  date.Day = static_cast<uint8_t>(n.Day);
  date.DayOfWeek = static_cast<uint8_t>(n.DayOfWeek);
}

void DosGetTime(DosTime& time) {
  PosixCheckBreak();
  Now n = ReadClock();
  time.Hour = static_cast<uint8_t>(n.Hour);
  time.Minute = static_cast<uint8_t>(n.Minute);
  time.Second = static_cast<uint8_t>(n.Second);
  time.Hundredths = static_cast<uint8_t>(n.Hundredths);
}

bool DosGetEnv(StrRef name, Text<255>& value) {
  value.Clear();
  if (name.Empty()) return false;
  std::string key(name.Ptr, name.Len);
  if (key.find('=') != std::string::npos) return false;
  const char* v = getenv(DosView::Cp437ToHost(key).c_str());
  if (!v) return false;
  AssignCut(value, FromHost(v));
  return true;
}

int DosArgCount() { return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1; }

void DosArg(int index, Text<255>& value) {
  value.Clear();
  if (index >= 1 && index < static_cast<int>(gArgs.size())) AssignCut(value, gArgs[index]);
}

void DosProgramName(Text<79>& name) {
  name.Clear();
  if (gArgs.empty()) return;
  const std::string& a = gArgs[0];
  size_t slash = a.find_last_of('/');
  std::string last = slash == std::string::npos ? a : a.substr(slash + 1);
  name.Assign(StrRef(last.data(), static_cast<uint16_t>(last.size() > 79 ? 79 : last.size())));
}

uint32_t DosProcessId() { return static_cast<uint32_t>(getpid()); }

bool HostLockOwnerGone(StrRef path) {
  FileHandle h;
  if (DosOpen(path, OpenMode::Read, h) != DosErr::None) return false;
  char text[32];
  uint16_t got = 0;
  if (DosRead(h, text, sizeof text, got) != DosErr::None) got = 0;
  DosClose(h);
  const std::string_view t(text, got), mark(OwnLockMark);
  if (t.substr(0, mark.size()) != mark) return false;
  uint64_t id = 0;
  size_t i = mark.size();
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && id <= 0x7FFFFFFFu; ++i) id = id * 10 + (t[i] - '0');
  if (i == mark.size() || id == 0 || id > 0x7FFFFFFFu) return false;
  if (id == DosProcessId()) return true;
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

void DosCodeLocation(const void* addr, uint16_t& segment, uint16_t& offset) {
  uintptr_t base = reinterpret_cast<uintptr_t>(&__executable_start);
  uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  uint32_t rel = static_cast<uint32_t>(a >= base ? a - base : 0);
  segment = static_cast<uint16_t>(rel >> 16);
  offset = static_cast<uint16_t>(rel & 0xFFFF);
}
