// strace for the tests that watch a program's system calls: where it is,
// and the skip (or, under CI, the failure) where it is missing or the
// system does not let it trace.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kt {

inline bool CiRun() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

inline std::string StraceProgram() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

}  // namespace kt

#define REQUIRE_STRACE(program)                                                              \
  do {                                                                                       \
    if ((program).empty() || std::system(((program) + " -o /dev/null true").c_str()) != 0) { \
      if (kt::CiRun()) FAIL() << "strace is missing or cannot trace here (CI=true)";         \
      GTEST_SKIP() << "strace is missing or cannot trace here: the test is skipped";         \
    }                                                                                        \
  } while (0)
