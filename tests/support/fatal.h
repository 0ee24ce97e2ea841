// Death tests of fatal errors: a key is already waiting, so the error's
// pause ends at once, and the error number reaches standard error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "gateway/errors/errors.h"
#include "platform/runtime.h"

namespace gt {

inline ExitProc& PreviousExitProc() {
  static ExitProc p = nullptr;
  return p;
}

// Reports the number of the fatal error once the run ends.
inline void ReportErrorNumber() {
  SetExitProcedure(PreviousExitProc());
  std::fprintf(stderr, "[error %d]\n", ErrorNumber);
  std::fflush(stderr);
}

// Runs in the death test's child before the statement.
inline void PrepareFatalChild() {
  int p[2];
  if (pipe(p) != 0) _exit(120);
  if (write(p[1], "\r", 1) != 1) _exit(121);
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  PreviousExitProc() = ExitProcedure();
  SetExitProcedure(ReportErrorNumber);
}

}  // namespace gt

// The statement must end the run through FatalError(number, exitCode).
#define EXPECT_FATAL(statement, number, exitCode)                              \
  EXPECT_EXIT(                                                                 \
      {                                                                        \
        ::gt::PrepareFatalChild();                                             \
        statement;                                                             \
      },                                                                       \
      ::testing::ExitedWithCode(exitCode), "\\[error " #number "\\]")
