// Breaks on a POSIX host. While the run has a break procedure a signal is
// only noted and handed on at the start of the next service, never inside
// one; a wait for a key ends at once; the run then ends by the signal after
// its exit chain. Without a procedure a signal ends the run at once. Each
// case runs in a child with the screen started on a pipe or a
// pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/posix/posix.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "support/scratch_dir.h"
#include "support/vt.h"

namespace {

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The child's side: what it says goes back to the test on a pipe.
int gBack = -1;
void Say(const std::string& s) { (void)!write(gBack, s.data(), s.size()); }

int gBreaks = 0;
void CountBreak() { ++gBreaks; }
void EndByBreak() {
  Say("[break]");
  HaltByBreak(5);
}

ExitProc gBeforeExit = nullptr;
void SayExit() {
  SetExitProcedure(gBeforeExit);
  Say("[exit]");
}
void InstallSayExit() {
  gBeforeExit = ExitProcedure();
  SetExitProcedure(SayExit);
}

struct Child {
  pid_t Pid = -1;
  int Out = -1;   // the child's standard output
  int Back = -1;  // what the child says
  int Keys = -1;  // the child's standard input; nothing is typed
};

// Starts body in a child whose standard output and input are pipes, with
// the screen started; body's result is the exit code.
Child Start(std::function<int()> body) {
  Child c;
  int out[2], back[2], in[2];
  if (pipe(out) != 0 || pipe(back) != 0 || pipe(in) != 0) return c;
  c.Pid = fork();
  if (c.Pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    for (int fd : {out[0], out[1], in[0], in[1], back[0]}) close(fd);
    gBack = back[1];
    kt::AsAColourTerminal();
    HostScreenReset();
    PosixScreenStart();
    _exit(body());
  }
  close(out[1]);
  close(back[1]);
  close(in[0]);
  c.Out = out[0];
  c.Back = back[0];
  c.Keys = in[1];
  return c;
}

// Waits until the child says it is about to wait.
bool AboutToWait(const Child& c) {
  char ready = 0;
  return read(c.Back, &ready, 1) == 1 && ready == 'w';
}

struct Ending {
  int Status = 0;
  std::string Out;
  std::string Said;
};

Ending Finish(Child& c) {
  Ending e;
  e.Said = kt::ReadToEnd(c.Back);
  e.Out = kt::ReadToEnd(c.Out);
  while (waitpid(c.Pid, &e.Status, 0) < 0 && errno == EINTR) {
  }
  for (int fd : {c.Out, c.Back, c.Keys}) close(fd);
  return e;
}

std::string SignalName(const ::testing::TestParamInfo<int>& info) {
  return info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup";
}

class BreakSignal : public ::testing::TestWithParam<int> {};

TEST_P(BreakSignal, IsHandedOnAtTheNextServiceCallAndNotBefore) {
  const int sig = GetParam();
  Child c = Start([sig] {
    SetBreakProcedure(CountBreak);
    raise(sig);
    Say("raised " + std::to_string(gBreaks));
    ScreenPut(0, 0, 'x', 7);  // a cell of video memory, no service
    Say(", put " + std::to_string(gBreaks));
    DosTime t;
    DosGetTime(t);
    Say(", next service " + std::to_string(gBreaks));
    return 0;
  });
  ASSERT_GE(c.Pid, 0);
  Ending e = Finish(c);
  EXPECT_TRUE(WIFEXITED(e.Status) && WEXITSTATUS(e.Status) == 0);
  EXPECT_EQ(e.Said, "raised 0, put 0, next service 1");
}

TEST_P(BreakSignal, EndsAWaitForAKeyAndTheRunAfterItsExitChain) {
  const int sig = GetParam();
  Child c = Start([] {
    ConsoleInit();
    GotoXY(3, 2);
    ConsoleWrite("│äß│"_cp437);
    ConsoleFlush();
    InstallSayExit();
    SetBreakProcedure(EndByBreak);
    Say("w");
    uint8_t key = ReadKeyCode();
    Say("[key " + std::to_string(key) + "]");
    return 0;
  });
  ASSERT_GE(c.Pid, 0);
  ASSERT_TRUE(AboutToWait(c));
  kill(c.Pid, sig);
  Ending e = Finish(c);
  EXPECT_TRUE(WIFSIGNALED(e.Status) && WTERMSIG(e.Status) == sig) << e.Status;
  EXPECT_EQ(e.Said, "[break][exit]");
  EXPECT_EQ(e.Out, U8(u8"\n  │äß│\n"));  // the final screen, as at every end
}

// The pause of a fatal error waits in short steps: a break ends the step
// it comes in, and so the pause.
TEST_P(BreakSignal, EndsATimedWaitForAKey) {
  const int sig = GetParam();
  Child c = Start([] {
    InstallSayExit();
    SetBreakProcedure(EndByBreak);
    Say("w");
    for (;;)
      if (WaitForKey(100)) Say("[key]");
    return 0;
  });
  ASSERT_GE(c.Pid, 0);
  ASSERT_TRUE(AboutToWait(c));
  kill(c.Pid, sig);
  Ending e = Finish(c);
  EXPECT_TRUE(WIFSIGNALED(e.Status) && WTERMSIG(e.Status) == sig) << e.Status;
  EXPECT_EQ(e.Said, "[break][exit]");
}

TEST_P(BreakSignal, WithoutAProcedureEndsTheRunAtOnce) {
  const int sig = GetParam();
  Child c = Start([] {
    InstallSayExit();
    Say("w");
    ReadKeyCode();
    Say("[key]");
    return 0;
  });
  ASSERT_GE(c.Pid, 0);
  ASSERT_TRUE(AboutToWait(c));
  kill(c.Pid, sig);
  Ending e = Finish(c);
  EXPECT_TRUE(WIFSIGNALED(e.Status) && WTERMSIG(e.Status) == sig) << e.Status;
  EXPECT_EQ(e.Said, "");  // no exit chain
}

TEST_P(BreakSignal, GivesThePseudoTerminalBackBeforeEndingTheRun) {
  const int sig = GetParam();
  int back[2];
  ASSERT_EQ(pipe(back), 0);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(back[0]);
    gBack = back[1];
    kt::AsAColourTerminal();
    HostScreenReset();
    PosixScreenStart();
    ConsoleInit();
    SetCursorShapeByte(1, 37);  // the run hides the cursor
    ConsoleFlush();
    InstallSayExit();
    SetBreakProcedure(EndByBreak);
    Say("w");
    ReadKeyCode();
    Say("[key]");
    _exit(0);
  }
  close(back[1]);
  char ready = 0;
  ASSERT_EQ(read(back[0], &ready, 1), 1);
  struct termios during;
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  kill(pid, sig);
  std::string out = kt::ReadToEnd(master);
  std::string said = kt::ReadToEnd(back[0]);
  close(back[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  struct termios after;
  ASSERT_EQ(tcgetattr(master, &after), 0);
  close(master);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
  EXPECT_EQ(said, "[break][exit]");
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  size_t hidden = out.find("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos);
  EXPECT_NE(out.find("\x1b[?7h", hidden), std::string::npos);  // line wrap back on
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, BreakSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP), SignalName);

// A write that cannot finish before the test has read most of it: standard
// output a pipe of one page, and far more than a page to write. (A named
// pipe no longer opens: the DOS view refuses it.)
TEST(BreakTest, ASignalInsideAServiceLeavesItWhole) {
  constexpr uint16_t kBytes = 60000;
  Child c = Start([] {
    SetBreakProcedure(CountBreak);
    Say("w");
    char go = 0;
    if (read(STDIN_FILENO, &go, 1) != 1) return 1;  // the pipe made small first
    std::string block(kBytes, 'b');
    uint16_t written = 0;
    uint16_t err = DosWrite(StdOutHandle, block.data(), kBytes, written);
    Say("write " + std::to_string(err) + " " + std::to_string(written) + ", breaks " + std::to_string(gBreaks));
    DosTime t;
    DosGetTime(t);
    Say(", after the next service " + std::to_string(gBreaks));
    return 0;
  });
  ASSERT_GE(c.Pid, 0);
  ASSERT_TRUE(AboutToWait(c));
  ASSERT_GE(fcntl(c.Out, F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(write(c.Keys, "g", 1), 1);
  std::string got;
  char buf[4096];
  ssize_t n = read(c.Out, buf, 1);
  ASSERT_EQ(n, 1);
  got.append(buf, 1);
  kill(c.Pid, SIGTERM);  // the child is inside DosWrite now
  while ((n = read(c.Out, buf, sizeof buf)) > 0) got.append(buf, n);
  Ending e = Finish(c);
  EXPECT_TRUE(WIFEXITED(e.Status) && WEXITSTATUS(e.Status) == 0);
  EXPECT_EQ(e.Said, "write 0 60000, breaks 0, after the next service 1");
  EXPECT_EQ(got, std::string(kBytes, 'b'));
}

// Asks for two keys while the run ends (and a break comes).
void AskTwice() {
  SetExitProcedure(gBeforeExit);
  Say("w");
  int first = ReadKeyCode();
  int second = ReadKeyCode();
  bool waiting = KeyWaiting();
  Say("[" + std::to_string(first) + " " + std::to_string(second) + (waiting ? " waiting]" : "]"));
}

TEST(BreakTest, ABreakWhileTheRunEndsEndsItsWaitsForKeys) {
  Child c = Start([]() -> int {
    SetBreakProcedure(EndByBreak);
    gBeforeExit = ExitProcedure();
    SetExitProcedure(AskTwice);
    Halt(4);
  });
  ASSERT_GE(c.Pid, 0);
  ASSERT_TRUE(AboutToWait(c));
  kill(c.Pid, SIGINT);
  Ending e = Finish(c);
  // The break changes nothing else: no break procedure, the run's own code.
  EXPECT_TRUE(WIFEXITED(e.Status) && WEXITSTATUS(e.Status) == 4) << e.Status;
  EXPECT_EQ(e.Said, "[13 13]");
}

void EndPlainly() {
  SetExitProcedure(gBeforeExit);
  EndWithoutBreak();
  Say("[plain]");
}

TEST(BreakTest, HaltByBreakWithoutASignalEndsBySigint) {
  const struct {
    bool Plain;
    const char* What;
  } cases[] = {{false, "by the break"}, {true, "made a plain end by an exit procedure"}};
  for (const auto& k : cases) {
    Child c = Start([&k]() -> int {
      gBeforeExit = ExitProcedure();
      SetExitProcedure(k.Plain ? EndPlainly : SayExit);
      HaltByBreak(3);
    });
    ASSERT_GE(c.Pid, 0);
    Ending e = Finish(c);
    if (k.Plain) {
      EXPECT_TRUE(WIFEXITED(e.Status) && WEXITSTATUS(e.Status) == 3) << k.What;
      EXPECT_EQ(e.Said, "[plain]");
    } else {
      EXPECT_TRUE(WIFSIGNALED(e.Status) && WTERMSIG(e.Status) == SIGINT) << k.What;
      EXPECT_EQ(e.Said, "[exit]");
    }
  }
}

// Every service hands a noted break on at its start; what only touches the
// program's own memory (video memory, the environment block, the command
// line) does not.
TEST(BreakTest, WhichCallsHandABreakOn) {
  kt::ScratchDir dir;
  dir.Make();
  Child c = Start([] {
    std::string wrong;
    FileHandle h = -1;
    FindData search;
    auto must = [&](const char* what, uint16_t err) {
      if (err != 0) wrong += std::string(" (") + what + " failed)";
    };
    FileHandle g;
    must("create G.TXT", DosCreate(StrRef("G.TXT"), g));
    DosClose(g);
    must("create F.TXT", DosCreate(StrRef("F.TXT"), h));
    SetBreakProcedure(CountBreak);
    const struct {
      const char* Name;
      bool HandsOn;
      std::function<void()> Call;
    } calls[] = {
        {"DosOpen", true, [] { FileHandle o; if (DosOpen(StrRef("G.TXT"), OpenMode::Read, o) == 0) DosClose(o); }},
        {"DosCreate", true, [] { FileHandle o; if (DosCreate(StrRef("H.TXT"), o) == 0) DosClose(o); }},
        {"DosCreateNew", true, [] { FileHandle o; if (DosCreateNew(StrRef("I.TXT"), o) == 0) DosClose(o); }},
        {"DosWrite", true, [&] { uint16_t n; DosWrite(h, "abc", 3, n); }},
        {"DosSeek", true, [&] { int32_t p; DosSeek(h, 0, SeekFrom::Start, p); }},
        {"DosRead", true, [&] { char b[3]; uint16_t n; DosRead(h, b, 3, n); }},
        {"DosTruncate", true, [&] { DosTruncate(h); }},
        {"DosGetFileStamp", true, [&] { FileStamp s; DosGetFileStamp(h, s); }},
        {"DosSetFileStamp", true, [&] { FileStamp s{}; DosSetFileStamp(h, s); }},
        {"DosLockFile", true, [&] { DosLockFile(h); }},
        {"DosClose", true, [&] { DosClose(h); }},
        {"DosDelete", true, [] { DosDelete(StrRef("H.TXT")); }},
        {"DosRename", true, [] { DosRename(StrRef("I.TXT"), StrRef("J.TXT")); }},
        {"DosMakeDir", true, [] { DosMakeDir(StrRef("SUB")); }},
        {"DosFindFirst", true, [&] { DosFindFirst(StrRef("*.TXT"), 0, search); }},
        {"DosFindNext", true, [&] { DosFindNext(search); }},
        {"DosFreeSpace", true, [] { DosFreeSpace(StrRef("F.TXT")); }},
        {"DosFullPath", true, [] { Text<255> t; DosFullPath(StrRef("F.TXT"), t); }},
        {"DosGetDate", true, [] { DosDate d; DosGetDate(d); }},
        {"DosGetTime", true, [] { DosTime t; DosGetTime(t); }},
        {"ScreenFlush", true, [] { ScreenFlush(); }},
        {"ScreenShow", true, [] { ScreenShow(); }},
        {"KeyWaiting", true, [] { KeyWaiting(); }},
        {"ReadKeyCode", true, [] { ReadKeyCode(); }},
        {"ScreenPut", false, [] { ScreenPut(1, 1, 'x', 7); }},
        {"ScreenGet", false, [] { ScreenGet(1, 1); }},
        {"ScreenSetCursor", false, [] { ScreenSetCursor(1, 1); }},
        {"SetCursorShapeByte", false, [] { SetCursorShapeByte(1, 37); }},
        {"DosHandleIsScreen", false, [] { DosHandleIsScreen(StdOutHandle); }},
        {"DosGetEnv", false, [] { Text<255> v; DosGetEnv(StrRef("PATH"), v); }},
        {"DosArgCount", false, [] { DosArgCount(); }},
    };
    for (const auto& call : calls) {
      raise(SIGINT);
      int before = gBreaks;
      call.Call();
      if (gBreaks != before + (call.HandsOn ? 1 : 0)) wrong += std::string(" ") + call.Name;
      DosTime t;
      DosGetTime(t);  // hands on what is left
    }
    Say(wrong);
    return 0;
  });
  ASSERT_GE(c.Pid, 0);
  Ending e = Finish(c);
  EXPECT_TRUE(WIFEXITED(e.Status) && WEXITSTATUS(e.Status) == 0);
  EXPECT_EQ(e.Said, "");
}

}  // namespace
