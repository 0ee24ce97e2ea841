// The clock (host and fake), the environment, the command line and the
// code location of a run-time error.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include "fixture.h"
#include "platform/posix/posix.h"

namespace hf {
namespace {

struct Reading {
  int Year, Month, Day, DayOfWeek, Hour, Minute, Second, Hundredths;
  bool operator==(const Reading&) const = default;
};

Reading Read() {
  DosDate d;
  DosTime t;
  DosGetDate(d);
  DosGetTime(t);
  return Reading{d.Year, d.Month, d.Day, d.DayOfWeek, t.Hour, t.Minute, t.Second, t.Hundredths};
}

class FakeClock : public ::testing::Test {
 protected:
  void TearDown() override { HostFs::ClearFakeClock(); }
};

TEST_F(FakeClock, StandsStillAndAdvancesAcrossMidnightAndMonths) {
  ASSERT_TRUE(HostFs::SetFakeClock(2024, 2, 28, 23, 59, 59, 50));
  EXPECT_EQ(Read(), (Reading{2024, 2, 28, 3, 23, 59, 59, 50}));  // a Wednesday
  EXPECT_EQ(Read(), (Reading{2024, 2, 28, 3, 23, 59, 59, 50}));
  struct Step {
    int64_t Seconds;
    int Hundredths;
    Reading Expect;
  } steps[] = {
      {0, 60, {2024, 2, 29, 4, 0, 0, 0, 10}},           // leap day, a Thursday
      {86400, 0, {2024, 3, 1, 5, 0, 0, 0, 10}},
      {-86400 * 2, -11, {2024, 2, 27, 2, 23, 59, 59, 99}},
      {86400 * 308 + 1, 1, {2025, 1, 1, 3, 0, 0, 1, 0}},  // a new year
  };
  for (const Step& s : steps) {
    HostFs::AdvanceFakeClock(s.Seconds, s.Hundredths);
    EXPECT_EQ(Read(), s.Expect) << s.Seconds;
  }
}

TEST_F(FakeClock, RefusesImpossibleValuesAndParsesTheEnvironmentForm) {
  EXPECT_FALSE(HostFs::SetFakeClock(2023, 2, 29, 0, 0, 0));
  EXPECT_FALSE(HostFs::SetFakeClock(2024, 13, 1, 0, 0, 0));
  EXPECT_FALSE(HostFs::SetFakeClock(2024, 1, 1, 24, 0, 0));
  EXPECT_FALSE(HostFs::FakeClockActive());
  for (const char* bad : {"2024-01-01", "2024-01-01T10:00:00", "2024-1-01 10:00:00", "2024-01-32 10:00:00", ""})
    EXPECT_FALSE(HostFs::SetFakeClockFromText(bad)) << bad;
  ASSERT_TRUE(HostFs::SetFakeClockFromText("1999-12-31 23:59:50"));
  EXPECT_EQ(Read(), (Reading{1999, 12, 31, 5, 23, 59, 50, 0}));
}

TEST_F(FakeClock, TheBinaryTakesItFromTheEnvironmentAtStart) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("KOPPEL_FAKE_TIME", "2001-09-08 07:06:05", 1);
    char arg0[] = "koppel";
    char* argv[] = {arg0, nullptr};
    PosixStart(1, argv);
    Reading r = Read();
    struct sigaction pipe;
    sigaction(SIGPIPE, nullptr, &pipe);
    // Quietly, without the screen's final dump.
    _exit(r == Reading{2001, 9, 8, 6, 7, 6, 5, 0} && pipe.sa_handler == SIG_IGN ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Terminate, EndsTheProcessWithTheCode) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);  // the final screen goes nowhere
    DosTerminate(42);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(HostClock, FollowsTheHostsLocalTime) {
  HostFs::ClearFakeClock();
  time_t before = time(nullptr);
  Reading r = Read();
  time_t after = time(nullptr);
  struct tm b, a;
  localtime_r(&before, &b);
  localtime_r(&after, &a);
  EXPECT_TRUE(r.Year == b.tm_year + 1900 || r.Year == a.tm_year + 1900);
  EXPECT_TRUE(r.Day == b.tm_mday || r.Day == a.tm_mday);
  EXPECT_TRUE(r.Minute == b.tm_min || r.Minute == a.tm_min);
  EXPECT_LT(r.Hundredths, 100);
}

TEST(Environment, NamesMatchExactly) {
  setenv("KoppelProbe", "Wert \xc3\xa4", 1);  // UTF-8 ä
  Text<255> v;
  ASSERT_TRUE(DosGetEnv(StrRef("KoppelProbe"), v));
  EXPECT_EQ(std::string(v.CStr()), "Wert \x84");  // code page 437 ä
  EXPECT_FALSE(DosGetEnv(StrRef("KOPPELPROBE"), v));
  EXPECT_TRUE(v.Empty());
  setenv("KoppelEmpty", "", 1);
  EXPECT_TRUE(DosGetEnv(StrRef("KoppelEmpty"), v));
  unsetenv("KoppelProbe");
  EXPECT_FALSE(DosGetEnv(StrRef("KoppelProbe"), v));
}

TEST(CommandLine, KeepsArgumentsAndTheProgramsName) {
  char a0[] = "/usr/local/bin/Koppel.Exe";
  char a1[] = "FIDO.CFG";
  char a2[] = "gr\xc3\xbc\xc3\x9f";  // grüß in UTF-8
  char* argv[] = {a0, a1, a2};
  HostFs::SetCommandLine(3, argv);
  EXPECT_EQ(DosArgCount(), 2);
  Text<255> v;
  DosArg(1, v);
  EXPECT_EQ(std::string(v.CStr()), "FIDO.CFG");
  DosArg(2, v);
  EXPECT_EQ(std::string(v.CStr()), "gr\x81\xe1");
  DosArg(3, v);
  EXPECT_TRUE(v.Empty());
  Text<79> name;
  DosProgramName(name);
  EXPECT_EQ(std::string(name.CStr()), "Koppel.Exe");
  char b0[] = "koppel";
  char* argv2[] = {b0};
  HostFs::SetCommandLine(1, argv2);
  EXPECT_EQ(DosArgCount(), 0);
  DosProgramName(name);
  EXPECT_EQ(std::string(name.CStr()), "koppel");
}

__attribute__((noinline)) void SomeCode() { asm volatile(""); }

TEST(CodeLocation, IsRelativeToTheLoadAddress) {
  const void* addr = reinterpret_cast<const void*>(&SomeCode);
  Dl_info info;
  ASSERT_NE(dladdr(addr, &info), 0);
  uintptr_t rel = reinterpret_cast<uintptr_t>(addr) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  uint16_t seg, off;
  DosCodeLocation(addr, seg, off);
  EXPECT_EQ(seg, static_cast<uint16_t>(rel >> 16));
  EXPECT_EQ(off, static_cast<uint16_t>(rel & 0xFFFF));
}

}  // namespace
}  // namespace hf
