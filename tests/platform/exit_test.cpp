// The end of a run: the chain of exit procedures, run-time errors and the
// pending I/O status. Each end runs in a child process (death tests).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/posix/host_screen.h"
#include "platform/runtime.h"
#include "platform/services.h"

namespace {

using ::testing::ExitedWithCode;

void Say(const std::string& s) { (void)!write(STDERR_FILENO, s.data(), s.size()); }

ExitProc BeforeA = nullptr;
ExitProc BeforeB = nullptr;
ExitProc BeforeC = nullptr;

void Install(ExitProc proc, ExitProc& before) {
  before = ExitProcedure();
  SetExitProcedure(proc);
}

void ProcA() {
  SetExitProcedure(BeforeA);
  Say("[A" + std::to_string(PeekIOResult()) + "]");
}

void ProcB() {
  SetExitProcedure(BeforeB);
  Say("[B" + std::to_string(PeekIOResult()) + "]");
  SetIOResult(55);  // left pending for the next procedure
}

// Ends the run itself from inside the chain, as a failing screen write in
// the exit handler does.
void FailingProc() {
  SetExitProcedure(BeforeC);
  Say("[F]");
  RunError(101);
}

// Takes itself out without putting its predecessor back: the chain ends.
void LastProc() { Say("[L]"); }

void ReportExitCode() {
  SetExitProcedure(BeforeC);
  Say("[code " + std::to_string(ExitCode()) + "]");
}

TEST(ExitChainTest, RunsMostRecentFirstWithIOStatusResetBeforeEach) {
  EXPECT_EXIT(
      {
        Install(ProcA, BeforeA);
        Install(ProcB, BeforeB);
        SetIOResult(9);
        Halt(3);
      },
      ExitedWithCode(3), "^\\[B0\\]\\[A0\\]$");
}

TEST(ExitChainTest, ProcedureThatDoesNotChainOnEndsTheChain) {
  EXPECT_EXIT(
      {
        Install(ProcA, BeforeA);
        Install(LastProc, BeforeC);
        Halt(0);
      },
      ExitedWithCode(0), "^\\[L\\]$");
}

TEST(ExitChainTest, RunErrorInsideTheChainGoesOnWithTheNextProcedure) {
  EXPECT_EXIT(
      {
        Install(ProcA, BeforeA);
        Install(FailingProc, BeforeC);
        Halt(0);
      },
      ExitedWithCode(101), "^\\[F\\]\\[A0\\]$");
}

TEST(ExitChainTest, HaltWithAnEmptyChainEndsWithTheCode) {
  EXPECT_EXIT(Halt(7), ExitedWithCode(7), "^$");
}

TEST(ExitChainTest, ExitProceduresSeeTheExitCode) {
  const uint16_t codes[] = {0, 2, 5, 100, 101, 255};
  for (uint16_t code : codes) {
    EXPECT_EXIT(
        {
          HostStdOutIsScreen(0);
          dup2(STDERR_FILENO, STDOUT_FILENO);
          Install(ReportExitCode, BeforeC);
          RunError(code);
        },
        ExitedWithCode(code), "^\\[code " + std::to_string(code) + "\\]Runtime error");
  }
}

TEST(IOResultTest, ReadingResetsIt) {
  SetIOResult(101);
  EXPECT_EQ(PeekIOResult(), 101);
  EXPECT_EQ(IOResult(), 101);
  EXPECT_EQ(IOResult(), 0);
  SetDosError(18);
  EXPECT_EQ(DosError(), 18);
  EXPECT_EQ(DosError(), 18);  // the DOS error stays until the next call
  SetDosError(0);
}

// The place a run-time error is raised from, as a code location.
__attribute__((noinline)) void FailHere(uint16_t code) {
  RunError(code);
}

uint32_t Linear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 16) | offset; }

void ReportAddress() {
  SetExitProcedure(nullptr);
  uint16_t seg = 0, off = 0;
  ErrorAddress(seg, off);
  uint16_t fseg = 0, foff = 0;
  DosCodeLocation(reinterpret_cast<const void*>(&FailHere), fseg, foff);
  uint32_t at = Linear(seg, off), start = Linear(fseg, foff);
  Say(ErrorAddressRecorded() && at > start && at < start + 64 ? "[in FailHere]" : "[elsewhere]");
  ClearErrorAddress();  // nothing else reports it
  Say(ErrorAddressRecorded() ? "[still]" : "[cleared]");
}

TEST(RunErrorTest, RecordsTheFailingCallsLocation) {
  EXPECT_EXIT(
      {
        SetExitProcedure(ReportAddress);
        FailHere(42);
      },
      ExitedWithCode(42), "^\\[in FailHere\\]\\[cleared\\]$");
}

TEST(RunErrorTest, UnhandledErrorIsReportedOnStandardOutput) {
  EXPECT_EXIT(
      {
        HostStdOutIsScreen(0);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        RunError(100);
      },
      ExitedWithCode(100), "^Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

TEST(RunErrorTest, NoAddressBeforeAnyError) {
  EXPECT_FALSE(ErrorAddressRecorded());
  EXPECT_EQ(ExitCode(), 0);
}

}  // namespace
