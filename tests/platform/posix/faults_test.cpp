// The fault plan: its grammar, each action on each kind of service, how a
// rule counts the calls it matches, the count and the trace of the
// file-changing calls, and plans given to the koppel binary.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>

#include "fixture.h"
#include "platform/posix/host_screen.h"
#include "platform/runtime.h"
#include "support/netcall.h"

namespace hf {
namespace {

class Faults : public HostDir {
 protected:
  void TearDown() override {
    HostFs::ClearFaultPlan();
    HostFs::SetFaultTrace("");
    SetBreakProcedure(nullptr);
    HostScreenReset();  // what a break procedure that returned left behind
    HostDir::TearDown();
  }
};

TEST(FaultPlan, TakesPlansAndRefusesEverythingElse) {
  const struct {
    const char* Plan;
    bool Valid;
  } cases[] = {
      {"crash@37", true},
      {"short@1+/write=0~.FLO", true},
      {"fail@2/rename=5", true},
      {"fail@1+/write=101~0471.TMP", true},
      {"break@12", true},
      {"fail@3/freespace=0", true},
      {"fail@1/freespace=2147483647", true},
      {"fail@1/change=65535", true},
      {"short@2/write=65535", true},
      {"fail@18446744073709551615=5", true},
      {"crash@1/close;fail@1/open=2;break@2+~C:\\TMP", true},
      {"fail@1=5~x=y/z+@", true},  // the text runs to the end of the rule
      {"", false},
      {";", false},
      {"crash@1;", false},
      {";crash@1", false},
      {"crash", false},
      {"crash@", false},
      {"crash@0", false},
      {"crash@+", false},
      {"crash@-1", false},
      {"crash@18446744073709551616", false},
      {"crash@1++", false},
      {"crash@1+2", false},
      {"Crash@1", false},
      {"boom@1", false},
      {" crash@1", false},
      {"crash@1 ", false},
      {"crash@1=5", false},
      {"break@1=2", false},
      {"fail@1", false},
      {"fail@1=0", false},
      {"fail@1=65536", false},
      {"fail@1/freespace=2147483648", false},
      {"fail@1=x", false},
      {"fail@1=5=6", false},
      {"fail@1~x=5", false},  // the value comes before the text
      {"fail@1=5~", false},
      {"fail@1=5~a;b", false},
      {"short@1=5", false},
      {"short@1/read=5", false},
      {"short@1/write", false},
      {"short@1/write=65536", false},
      {"fail@1/remove=5", false},
      {"fail@1/=5", false},
      {"fail@1/WRITE=5", false},
      {"fail@1/write/read=5", false},
      {"fail@1/sync=29", true},
      {"crash@3+/sync", true},
      {"break@1/sync", true},
      {"short@1/sync=5", false},
      {"fail@1/barrier=29", false},
      {"cut@5", true},
      {"cut@5:names", true},
      {"cut@5:none", true},
      {"cut@5:random:7", true},
      {"cut@5:random:4294967295", true},
      {"cut@2/rename:none~.FLO", true},
      {"cut@end", true},
      {"cut@end:random:1", true},
      {"crash@9;cut@end:none", true},
      {"cut@5:random", false},
      {"cut@5:random:", false},
      {"cut@5:random:4294967296", false},
      {"cut@5:all", false},
      {"cut@5:", false},
      {"cut@5+", false},
      {"cut@5=3", false},
      {"cut@0", false},
      {"cut@end+", false},
      {"cut@end/write", false},
      {"cut@end~x", false},
      {"cut@endx", false},
      {"crash@5:none", false},
      {"fail@1/write:none=5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostFs::SetFaultPlan(c.Plan), c.Valid) << c.Plan;
  HostFs::ClearFaultPlan();
}

TEST_F(Faults, ARefusedPlanLeavesThePlanInForce) {
  Put("a.txt", "a");
  ASSERT_TRUE(HostFs::SetFaultPlan("fail@1+/delete=29"));
  EXPECT_FALSE(HostFs::SetFaultPlan("fail@1+/delete"));
  EXPECT_EQ(DosDelete(StrRef("A.TXT")), 29);
  EXPECT_EQ(DosDelete(StrRef("A.TXT")), 29);
  HostFs::ClearFaultPlan();
  EXPECT_EQ(DosDelete(StrRef("A.TXT")), 0);
}

// --- Each action on each service ---------------------------------------------

// What a service case works on, laid out afresh for each: A.TXT open for
// reading and writing as H, B.TXT, and a search of *.TXT that has given
// its first name.
struct Stage {
  FileHandle H = -1;
  FindData Search{};
};

struct ServiceCase {
  const char* Service;
  std::function<int64_t(Stage&)> Call;  // the DOS error; free space: the bytes
};

const ServiceCase kServiceCases[] = {
    {"open",
     [](Stage&) -> int64_t {
       FileHandle o;
       uint16_t err = DosOpen(StrRef("A.TXT"), OpenMode::ReadWrite, o);
       if (err == 0) DosClose(o);
       return err;
     }},
    {"create",
     [](Stage&) -> int64_t {
       FileHandle o;
       uint16_t err = DosCreate(StrRef("NEW.TXT"), o);
       if (err == 0) DosClose(o);
       return err;
     }},
    {"createnew",
     [](Stage&) -> int64_t {
       FileHandle o;
       uint16_t err = DosCreateNew(StrRef("NEW.TXT"), o);
       if (err == 0) DosClose(o);
       return err;
     }},
    {"read",
     [](Stage& s) -> int64_t {
       char buf[2];
       uint16_t n;
       return DosRead(s.H, buf, 2, n);
     }},
    {"write",
     [](Stage& s) -> int64_t {
       uint16_t n;
       return DosWrite(s.H, "xyz", 3, n);
     }},
    {"seek",
     [](Stage& s) -> int64_t {
       int32_t pos;
       return DosSeek(s.H, 2, SeekFrom::Start, pos);
     }},
    {"truncate", [](Stage& s) -> int64_t { return DosTruncate(s.H); }},
    {"close", [](Stage& s) -> int64_t { return DosClose(s.H); }},
    {"getstamp",
     [](Stage& s) -> int64_t {
       FileStamp st;
       return DosGetFileStamp(s.H, st);
     }},
    {"setstamp",
     [](Stage& s) -> int64_t {
       FileStamp st{};
       st.DosDate = ((2003 - 1980) << 9) | (7 << 5) | 14;
       return DosSetFileStamp(s.H, st);
     }},
    {"delete", [](Stage&) -> int64_t { return DosDelete(StrRef("B.TXT")); }},
    {"rename", [](Stage&) -> int64_t { return DosRename(StrRef("B.TXT"), StrRef("C.TXT")); }},
    {"mkdir", [](Stage&) -> int64_t { return DosMakeDir(StrRef("SUB")); }},
    {"findfirst",
     [](Stage&) -> int64_t {
       FindData d;
       return DosFindFirst(StrRef("*.TXT"), 0, d);
     }},
    {"findnext", [](Stage& s) -> int64_t { return DosFindNext(s.Search); }},
    {"freespace", [](Stage&) -> int64_t { return DosFreeSpace(StrRef("A.TXT")); }},
    {"lock", [](Stage& s) -> int64_t { return DosLockFile(s.H); }},
    {"sync", [](Stage&) -> int64_t { return DosBarrier(); }},
};

bool IsFreeSpace(const ServiceCase& c) { return std::string(c.Service) == "freespace"; }
bool Succeeded(const ServiceCase& c, int64_t got) { return IsFreeSpace(c) ? got >= 0 : got == 0; }

class FaultActions : public Faults {
 protected:
  Stage Lay() {
    for (const auto& e : std::filesystem::directory_iterator(Root)) std::filesystem::remove_all(e.path());
    Put("A.TXT", "abc");
    Put("B.TXT", "bbb");
    Stage s;
    EXPECT_EQ(DosOpen(StrRef("A.TXT"), OpenMode::ReadWrite, s.H), 0);
    EXPECT_EQ(DosFindFirst(StrRef("*.TXT"), 0, s.Search), 0);
    return s;
  }
  static void Done(Stage& s) {
    HostFs::ClearFaultPlan();
    DosClose(s.H);
  }
  // What a call could change, read from the host alone.
  std::string Look(const Stage& s) {
    std::string all;
    for (const std::string& n : HostNames("")) {
      all += n;
      if (n.find('.') != std::string::npos) all += "=" + Slurp(Host(n));
      all += "; ";
    }
    struct stat st;
    if (stat(Host("A.TXT").c_str(), &st) == 0)
      all += "stamp " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "; ";
    bool open = fcntl(s.H, F_GETFD) != -1;
    all += open ? "H at " + std::to_string(HostFs::HandlePosition(s.H)) : "H closed";
    return all;
  }
};

TEST_F(FaultActions, FailChangesNothingAndGivesTheCode) {
  for (const ServiceCase& c : kServiceCases) {
    Stage s = Lay();
    std::string before = Look(s);
    const int64_t code = IsFreeSpace(c) ? 4321 : 29;
    ASSERT_TRUE(HostFs::SetFaultPlan(std::string("fail@1/") + c.Service + "=" + std::to_string(code)));
    EXPECT_EQ(c.Call(s), code) << c.Service;
    EXPECT_EQ(Look(s), before) << c.Service;
    // Only the first call: the second is carried out.
    EXPECT_TRUE(Succeeded(c, c.Call(s))) << c.Service;
    Done(s);
  }
}

// The break procedure of the break cases looks at the files as the call
// found them and returns, so that the call goes on.
int gBreaks = 0;
std::string gSeen;
std::function<std::string()> gLook;
void LookAtBreak() {
  ++gBreaks;
  gSeen = gLook();
}

TEST_F(FaultActions, BreakIsHandedOnBeforeTheCallDoesAnything) {
  for (const ServiceCase& c : kServiceCases) {
    Stage s = Lay();
    std::string before = Look(s);
    gBreaks = 0;
    gLook = [&] { return Look(s); };
    SetBreakProcedure(LookAtBreak);
    ASSERT_TRUE(HostFs::SetFaultPlan(std::string("break@1/") + c.Service));
    int64_t got = c.Call(s);
    SetBreakProcedure(nullptr);
    EXPECT_EQ(gBreaks, 1) << c.Service;
    EXPECT_EQ(gSeen, before) << c.Service;
    EXPECT_TRUE(Succeeded(c, got)) << c.Service;
    Done(s);
  }
  gLook = nullptr;
}

TEST_F(FaultActions, CrashEndsTheProcessBeforeTheCall) {
  for (const ServiceCase& c : kServiceCases) {
    Stage s = Lay();
    std::string before = Look(s);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HostFs::SetFaultPlan(std::string("crash@1/") + c.Service);
      c.Call(s);
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.Service;
    EXPECT_EQ(Look(s), before) << c.Service;
    Done(s);
  }
}

TEST_F(Faults, AShortWriteStoresTheBeginningAndReportsIt) {
  const struct {
    const char* Plan;
    int32_t At;
    const char* Bytes;
    uint16_t Reported;
    const char* Stored;
  } cases[] = {
      {"short@1/write=0", 0, "hello", 0, "........"},  // nothing stored cuts nothing
      {"short@1/write=2", 0, "hello", 2, "he......"},
      {"short@1/write=5", 0, "hello", 5, "hello..."},
      {"short@1/write=9", 0, "hello", 5, "hello..."},
      {"short@1/write=3", 4, "", 0, "...."},  // the program's own cut is no write to shorten
  };
  for (const auto& c : cases) {
    Put("S.TXT", "........");
    FileHandle h;
    ASSERT_EQ(DosOpen(StrRef("S.TXT"), OpenMode::ReadWrite, h), 0);
    int32_t pos;
    ASSERT_EQ(DosSeek(h, c.At, SeekFrom::Start, pos), 0);
    ASSERT_TRUE(HostFs::SetFaultPlan(c.Plan));
    uint16_t written = 99;
    EXPECT_EQ(DosWrite(h, c.Bytes, static_cast<uint16_t>(strlen(c.Bytes)), written), 0) << c.Plan;
    EXPECT_EQ(written, c.Reported) << c.Plan;
    EXPECT_EQ(Slurp(Host("S.TXT")), c.Stored) << c.Plan;
    HostFs::ClearFaultPlan();
    DosClose(h);
  }
}

// Host paths of what the child processes below leave behind.
std::string gExitMark;
void MarkExit() { std::ofstream(gExitMark) << "exit"; }

TEST_F(Faults, ACrashRunsNothingAfterItAndFlushesNothing) {
  gExitMark = Host("EXIT.TXT");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    SetExitProcedure(MarkExit);
    HostFs::SetFaultPlan("crash@2/write");
    FileHandle h;
    uint16_t n;
    DosCreate(StrRef("LOG.TXT"), h);
    DosWrite(h, "one", 3, n);
    fputs("buffered", stdout);  // a pipe: kept in the buffer
    DosWrite(h, "two", 3, n);
    DosCreate(StrRef("AFTER.TXT"), h);
    Halt(0);
  }
  close(out[1]);
  std::string printed;
  char buf[256];
  ssize_t got;
  while ((got = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, got);
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Slurp(Host("LOG.TXT")), "one");
  EXPECT_EQ(HostNames(""), std::vector<std::string>{"LOG.TXT"});
  EXPECT_EQ(printed, "");
}

void HaltOnBreak() { HaltByBreak(7); }

TEST_F(Faults, ABreakEndsTheRunBySigint) {
  gExitMark = Host("EXIT.TXT");
  const struct {
    bool Procedure;
    const char* What;
  } cases[] = {{true, "with a break procedure: after the exit chain"}, {false, "without one: at once"}};
  for (const auto& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.Procedure) SetBreakProcedure(HaltOnBreak);
      SetExitProcedure(MarkExit);
      HostFs::SetFaultPlan("break@2/write");
      FileHandle h;
      uint16_t n;
      DosCreate(StrRef("LOG.TXT"), h);
      DosWrite(h, "one", 3, n);
      DosWrite(h, "two", 3, n);
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.What;
    EXPECT_EQ(Slurp(Host("LOG.TXT")), "one") << c.What;
    EXPECT_EQ(HostExists("EXIT.TXT"), c.Procedure) << c.What;
    std::filesystem::remove(Host("LOG.TXT"));
    std::filesystem::remove(Host("EXIT.TXT"));
  }
}

TEST_F(Faults, AFailedSearchStepLosesNoName) {
  Put("A.TXT", "");
  Put("B.TXT", "");
  FindData d;
  ASSERT_EQ(DosFindFirst(StrRef("*.TXT"), 0, d), 0);
  ASSERT_TRUE(HostFs::SetFaultPlan("fail@1/findnext=29"));
  EXPECT_EQ(DosFindNext(d), 29);
  ASSERT_EQ(DosFindNext(d), 0);
  EXPECT_EQ(d.NameRef().Len, 5);
  EXPECT_EQ(std::string(d.Name), "B.TXT");
  EXPECT_EQ(DosFindNext(d), 18);
}

// --- Counting ------------------------------------------------------------------

TEST_F(Faults, RulesCountTheCallsTheyMatch) {
  // Five writes in turn to A.TXT and b.txt: A b A b A.
  const struct {
    const char* Plan;
    std::vector<uint16_t> Expect;
  } cases[] = {
      {"fail@2/write=29", {0, 29, 0, 0, 0}},
      {"fail@2+/write=29", {0, 29, 29, 29, 29}},
      {"fail@2/write=29~B.TXT", {0, 0, 0, 29, 0}},
      {"fail@1+/write=29~a.txt", {29, 0, 29, 0, 29}},
      {"fail@1+/write=29~.TX", {29, 29, 29, 29, 29}},
      {"fail@1+/write=29~C.TXT", {0, 0, 0, 0, 0}},
      {"fail@3=29", {0, 0, 29, 0, 0}},
      {"fail@4/change=29", {0, 0, 0, 29, 0}},
      {"fail@1+/read=29", {0, 0, 0, 0, 0}},
      {"fail@2/write=29;fail@1/write=30", {30, 29, 0, 0, 0}},
      {"fail@1/write=29;fail@1/write=30", {29, 0, 0, 0, 0}},  // the rule written first decides
      {"fail@2/write=29;crash@1/close", {0, 29, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FileHandle a, b;
    ASSERT_EQ(DosCreate(StrRef("A.TXT"), a), 0);
    ASSERT_EQ(DosCreate(StrRef("b.txt"), b), 0);
    ASSERT_TRUE(HostFs::SetFaultPlan(c.Plan));
    std::vector<uint16_t> got;
    for (FileHandle h : {a, b, a, b, a}) {
      uint16_t n;
      got.push_back(DosWrite(h, "x", 1, n));
    }
    HostFs::ClearFaultPlan();
    DosClose(a);
    DosClose(b);
    EXPECT_EQ(got, c.Expect) << c.Plan;
    size_t stored = 0;
    for (uint16_t err : c.Expect) stored += err == 0;
    EXPECT_EQ(Slurp(Host("A.TXT")).size() + Slurp(Host("b.txt")).size(), stored) << c.Plan;
  }
}

// Barriers have a count of their own: they shift no file-changing call's
// number, and only rules naming them match them.
TEST_F(Faults, BarriersAreCountedApartFromTheFileChangingCalls) {
  // create, barrier, write, barrier, close.
  const struct {
    const char* Plan;
    std::vector<uint16_t> Expect;
  } cases[] = {
      {"fail@2=29", {0, 0, 29, 0, 0}},
      {"fail@3/change=29", {0, 0, 0, 0, 29}},
      {"fail@2/sync=29", {0, 0, 0, 29, 0}},
      {"fail@1+/sync=5", {0, 5, 0, 5, 0}},
      {"fail@1+/sync=29~A.TXT", {0, 0, 0, 0, 0}},
      {"fail@1+=29~A.TXT;fail@1/sync=30", {29, 30, 0, 0, 0}},  // the create failed: no handle
  };
  for (const auto& c : cases) {
    std::filesystem::remove(Host("A.TXT"));
    const uint64_t before = HostFs::FileChangeCount();
    ASSERT_TRUE(HostFs::SetFaultPlan(c.Plan));
    std::vector<uint16_t> got;
    FileHandle h = -1;
    uint16_t n;
    got.push_back(DosCreate(StrRef("A.TXT"), h));
    got.push_back(DosBarrier());
    got.push_back(h < 0 ? 0 : DosWrite(h, "x", 1, n));
    got.push_back(DosBarrier());
    got.push_back(h < 0 ? 0 : DosClose(h));
    HostFs::ClearFaultPlan();
    EXPECT_EQ(got, c.Expect) << c.Plan;
    EXPECT_EQ(HostFs::FileChangeCount() - before, h < 0 ? 1u : 3u) << c.Plan;
    if (got.back() != 0) DosClose(h);
  }
}

TEST_F(Faults, ACrashAtABarrierLeavesWhatCameBefore) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HostFs::SetFaultPlan("crash@2/sync");
    FileHandle h;
    uint16_t n;
    DosCreate(StrRef("A.TXT"), h);
    DosWrite(h, "one", 3, n);
    DosBarrier();
    DosWrite(h, "two", 3, n);
    DosBarrier();
    DosWrite(h, "three", 5, n);
    _exit(0);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(Slurp(Host("A.TXT")), "onetwo");
}

TEST_F(Faults, TextMatchesTheCallsPathInAnyCaseOfAToZ) {
  Put("sub/f.txt", "f");
  FileHandle f;
  ASSERT_EQ(DosOpen(StrRef("sub\\f.txt"), OpenMode::Read, f), 0);
  FindData search;
  ASSERT_EQ(DosFindFirst(StrRef("Sub\\*.*"), 0, search), 0);
  const struct {
    const char* Plan;
    std::function<uint16_t()> Call;
    uint16_t Expect;
  } cases[] = {
      // OLD.TXT is not there: a call the rule passes by gives 2.
      {"fail@1/rename=29~OLD", [] { return DosRename(StrRef("OLD.TXT"), StrRef("NEW.TXT")); }, 29},
      {"fail@1/rename=29~new.", [] { return DosRename(StrRef("OLD.TXT"), StrRef("NEW.TXT")); }, 29},
      {"fail@1/rename=29~SUB", [] { return DosRename(StrRef("OLD.TXT"), StrRef("NEW.TXT")); }, 2},
      {"fail@1/read=29~SUB\\F.TXT",
       [f] {
         char c;
         uint16_t n;
         return DosRead(f, &c, 1, n);
       },
       29},
      {"fail@1/read=29~C:\\",  // the handle's path as it was opened
       [f] {
         char c;
         uint16_t n;
         return DosRead(f, &c, 0, n);
       },
       0},
      {"fail@1/findnext=29~SUB\\*", [&search] { return DosFindNext(search); }, 29},
      {"fail@1/delete=29~\x84", [] { return DosDelete(StrRef("\x8E.TXT")); }, 2},  // ä is not Ä
      {"fail@1/delete=29~\x8E", [] { return DosDelete(StrRef("\x8E.TXT")); }, 29},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(HostFs::SetFaultPlan(c.Plan));
    EXPECT_EQ(c.Call(), c.Expect) << c.Plan;
  }
  HostFs::ClearFaultPlan();
  DosClose(f);
}

TEST_F(Faults, TheCountAndTheTraceListEveryFileChangingCall) {
  Put("R.TXT", "r");
  std::string trace = Root + "/trace";
  ASSERT_TRUE(HostFs::SetFaultTrace(trace));
  FileHandle r = -1, w = -1;
  FindData d;
  const struct {
    const char* What;
    std::function<void()> Call;
    const char* Line;  // none: not a file-changing call
  } steps[] = {
      {"open for reading", [&] { DosOpen(StrRef("R.TXT"), OpenMode::Read, r); }, nullptr},
      {"read", [&] { char b[4]; uint16_t n; DosRead(r, b, 4, n); }, nullptr},
      {"seek", [&] { int32_t p; DosSeek(r, 0, SeekFrom::Start, p); }, nullptr},
      {"get the stamp", [&] { FileStamp s; DosGetFileStamp(r, s); }, nullptr},
      {"lock", [&] { DosLockFile(r); }, nullptr},
      {"write to a handle for reading", [&] { uint16_t n; DosWrite(r, "x", 1, n); }, "write R.TXT"},
      {"close a handle for reading", [&] { DosClose(r); }, nullptr},
      {"open for writing", [&] { DosOpen(StrRef("R.TXT"), OpenMode::Write, w); }, "open R.TXT"},
      {"write", [&] { uint16_t n; DosWrite(w, "x", 1, n); }, "write R.TXT"},
      {"truncate", [&] { DosTruncate(w); }, "truncate R.TXT"},
      {"set the stamp", [&] { FileStamp s{}; DosGetFileStamp(w, s); DosSetFileStamp(w, s); }, "setstamp R.TXT"},
      {"close a handle for writing", [&] { DosClose(w); }, "close R.TXT"},
      {"open for reading and writing", [&] { DosOpen(StrRef("r.txt"), OpenMode::ReadWrite, w); }, "open r.txt"},
      {"close it", [&] { DosClose(w); }, "close r.txt"},
      {"create", [&] { DosCreate(StrRef("NEW.TXT"), w); }, "create NEW.TXT"},
      {"close the new file", [&] { DosClose(w); }, "close NEW.TXT"},
      {"create new, failing", [&] { DosCreateNew(StrRef("SUB\\N.TXT"), w); }, "createnew SUB\\N.TXT"},
      {"make a directory", [] { DosMakeDir(StrRef("SUB")); }, "mkdir SUB"},
      {"rename", [] { DosRename(StrRef("NEW.TXT"), StrRef("SUB\\NEW.TXT")); }, "rename NEW.TXT SUB\\NEW.TXT"},
      {"delete", [] { DosDelete(StrRef("SUB\\NEW.TXT")); }, "delete SUB\\NEW.TXT"},
      {"delete what is not there", [] { DosDelete(StrRef("GONE.TXT")); }, "delete GONE.TXT"},
      {"barrier", [] { DosBarrier(); }, nullptr},
      {"find first", [&] { DosFindFirst(StrRef("*.*"), 0x10, d); }, nullptr},
      {"find next", [&] { DosFindNext(d); }, nullptr},
      {"free space", [] { DosFreeSpace(StrRef("R.TXT")); }, nullptr},
      {"full path", [] { Text<255> t; DosFullPath(StrRef("R.TXT"), t); }, nullptr},
      {"write to a standard handle", [] { uint16_t n; DosWrite(2, "", 0, n); }, nullptr},
      {"close a standard handle", [] { DosClose(0); }, nullptr},
      {"close a handle not open", [] { DosClose(999); }, nullptr},
      {"write to a handle not open", [] { uint16_t n; DosWrite(999, "x", 1, n); }, nullptr},
  };
  std::vector<std::string> expect;
  for (const auto& s : steps) {
    uint64_t before = HostFs::FileChangeCount();
    s.Call();
    EXPECT_EQ(HostFs::FileChangeCount() - before, s.Line ? 1u : 0u) << s.What;
    if (s.Line) expect.push_back(std::to_string(before + 1) + " " + s.Line);
  }
  ASSERT_TRUE(HostFs::SetFaultTrace(""));
  EXPECT_EQ(kt::SplitLines(Slurp(trace)), expect);
}

// --- The binary ---------------------------------------------------------------

kt::RunResult RunWith(const kt::Tree& tree, std::vector<std::pair<std::string, std::string>> env) {
  kt::RunOptions options;
  options.ExtraEnv = std::move(env);
  options.ExtraEnv.emplace_back("KOPPEL_FAKE_TIME", "2024-05-06 07:08:09");
  return tree.Run(options);
}

// The lines of the trace file in the tree's root, with the tree's place
// replaced, so that two trees' runs compare.
std::vector<std::string> TraceOf(const kt::Tree& tree) {
  std::vector<std::string> lines = kt::SplitLines(tree.ReadFile("trace"));
  const std::string root = tree.Dos("");
  for (std::string& l : lines)
    for (size_t at; (at = l.find(root)) != std::string::npos;) l.replace(at, root.size(), "<ROOT>");
  return lines;
}

TEST(FaultsInTheBinary, TheTraceListsEveryFileChangingCallInOrder) {
  kt::Tree tree;
  tree.LayOutStandard();
  std::string trace = tree.Host("trace").string();
  kt::RunResult r = RunWith(tree, {{"KOPPEL_FAULT_TRACE", trace}});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  std::vector<std::string> lines = TraceOf(tree);
  ASSERT_FALSE(lines.empty());
  const std::vector<std::string> changing = {"open", "create", "createnew", "write", "truncate",
                                             "setstamp", "close", "delete", "rename", "mkdir"};
  bool log = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string number, service, path;
    in >> number >> service >> path;
    EXPECT_EQ(number, std::to_string(i + 1)) << lines[i];
    EXPECT_NE(std::find(changing.begin(), changing.end(), service), changing.end()) << lines[i];
    EXPECT_FALSE(path.empty()) << lines[i];
    if (path.find(tree.LogName()) != std::string::npos) log = true;
  }
  EXPECT_TRUE(log) << "the netcall log is written";
}

TEST(FaultsInTheBinary, ACrashPlanEndsTheRunBySigkillBeforeItsCall) {
  // A whole run first tells which calls there are.
  kt::Tree whole;
  whole.LayOutStandard();
  std::string wholeTrace = whole.Host("trace").string();
  ASSERT_EQ(RunWith(whole, {{"KOPPEL_FAULT_TRACE", wholeTrace}}).ExitCode, 0);
  std::vector<std::string> all = TraceOf(whole);
  ASSERT_GE(all.size(), 2u);
  const size_t n = all.size() / 2;

  kt::Tree tree;
  tree.LayOutStandard();
  std::string trace = tree.Host("trace").string();
  kt::RunResult r = RunWith(tree, {{"KOPPEL_FAULTS", "crash@" + std::to_string(n)}, {"KOPPEL_FAULT_TRACE", trace}});
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Signal, SIGKILL);
  EXPECT_EQ(r.Screen, "");  // no final screen
  // The same calls up to the crash, the last one only begun.
  EXPECT_EQ(TraceOf(tree), std::vector<std::string>(all.begin(), all.begin() + n));
}

TEST(FaultsInTheBinary, ABreakPlanEndsTheRunBySigint) {
  kt::Tree tree;
  tree.LayOutStandard();
  kt::RunResult r = RunWith(tree, {{"KOPPEL_FAULTS", "break@1"}});
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.Signal, SIGINT);
}

TEST(FaultsInTheBinary, WhatItCannotUseIsReportedInOneLineAndLeftAside) {
  const struct {
    const char* Name;
    const char* Value;
  } cases[] = {
      {"KOPPEL_FAULTS", "crash@0"},
      {"KOPPEL_FAULTS", "crash@1;"},
      {"KOPPEL_FAULTS", "fail@1"},
      {"KOPPEL_FAULT_TRACE", "/nonexistent/dir/trace"},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    tree.LayOutStandard();
    kt::RunResult r = RunWith(tree, {{c.Name, c.Value}});
    EXPECT_EQ(r.ExitCode, 0) << c.Value;
    EXPECT_TRUE(tree.LogExists()) << c.Value;
    EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << r.Stderr;
    EXPECT_EQ(r.Stderr.rfind(std::string("koppel: warning: ") + c.Name + ": ", 0), 0u) << r.Stderr;
  }
}

}  // namespace
}  // namespace hf
