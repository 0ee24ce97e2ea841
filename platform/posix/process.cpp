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
#include "platform/posix/seams.h"
#include "platform/services.h"

extern "C" char __executable_start;

namespace {

struct Now {
  int Year, Month, Day, DayOfWeek, Hour, Minute, Second, Hundredths;
};

Now ReadClock() {
  Now n;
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

void SetCommandLine(int argc, char** argv) {
  gArgs.clear();
  for (int i = 0; i < argc; ++i) gArgs.push_back(argv[i] ? FromHost(argv[i]) : std::string());
}

}  // namespace HostFs

void PosixHost::DosGetDate(DosDate& date) {
  PosixCheckBreak();
  Now n = ReadClock();
  date.Year = static_cast<uint16_t>(n.Year);
  date.Month = static_cast<uint8_t>(n.Month);
  date.Day = static_cast<uint8_t>(n.Day);
  date.DayOfWeek = static_cast<uint8_t>(n.DayOfWeek);
}

void PosixHost::DosGetTime(DosTime& time) {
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
