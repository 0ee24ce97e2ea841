// The commit: the journal's removal keeps the hand-over, and it is the run's
// last change of the disk. A run killed after it gives CrossPoint no exit
// code, and CrossPoint sends everything again: every packet twice.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/netcall_util.h"

namespace {

std::string StraceProgram() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

bool CiRun() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A missing strace, or one the system does not let trace, skips the test,
// or fails it under CI.
#define REQUIRE_STRACE(program)                                                              \
  do {                                                                                       \
    if ((program).empty() || std::system(((program) + " -o /dev/null true").c_str()) != 0) { \
      if (CiRun()) FAIL() << "strace is missing or cannot trace here (CI=true)";             \
      GTEST_SKIP() << "strace is missing or cannot trace here: the test is skipped";         \
    }                                                                                        \
  } while (0)

// A line of strace -f: "4711 name(arguments) = result".
struct Call {
  std::string Name, Args, Line;
};

Call ParseCall(const std::string& line) {
  Call c;
  c.Line = line;
  size_t at = line.find_first_not_of("0123456789 ");
  if (at == std::string::npos) return c;
  size_t open = line.find('(', at);
  if (open == std::string::npos) return c;
  c.Name = line.substr(at, open - at);
  size_t close = line.rfind(") = ");
  if (close == std::string::npos || close < open) close = line.size();
  c.Args = line.substr(open + 1, close - open - 1);
  return c;
}

int FirstNumber(const std::string& args) { return std::atoi(args.c_str()); }

// Whether the call may change a file (a close too: DOS and the system may
// write a file's entry then); the standard handles are not files.
bool ChangesFiles(const Call& c) {
  static const char* const Always[] = {
      "rename",   "renameat",    "renameat2", "unlink",   "unlinkat",  "rmdir",     "mkdir",
      "mkdirat",  "truncate",    "ftruncate", "fsync",    "fdatasync", "syncfs",    "sync",
      "sync_file_range", "fallocate", "link", "linkat",   "symlink",   "symlinkat", "chmod",
      "fchmod",   "fchmodat",    "chown",     "fchown",   "lchown",    "fchownat",  "utime",
      "utimes",   "utimensat",   "futimesat", "creat",    "mknod",     "mknodat",   "setxattr",
      "lsetxattr", "fsetxattr",  "removexattr", "lremovexattr", "fremovexattr", "copy_file_range"};
  for (const char* n : Always)
    if (c.Name == n) return true;
  for (const char* n : {"close", "write", "pwrite64", "writev", "pwritev", "pwritev2"})
    if (c.Name == n) return FirstNumber(c.Args) > 2;
  if (c.Name == "open" || c.Name == "openat" || c.Name == "openat2") {
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
      if (c.Args.find(flag) != std::string::npos) return true;
  }
  return false;
}

bool RemovesJournal(const Call& c) {
  return (c.Name == "unlink" || c.Name == "unlinkat") &&
         c.Args.find("/KOPPEL.JRN\"") != std::string::npos;
}

// The real koppel under strace on the sample netcall: after the journal's
// removal the run makes no call that may change a file, whether it ends
// well or with a fatal error after the sending phase.
TEST(Commit, TheJournalsRemovalIsTheRunsLastChange) {
  const std::string strace = StraceProgram();
  REQUIRE_STRACE(strace);
  struct Case {
    const char* Name;
    const char* Plan;
    int Code;
  };
  const Case cases[] = {
      {"a normal end", "", 0},
      // A move into MailPath fails: error 12, the hand-over kept.
      {"a fatal error while receiving", "fail@1/rename=5~\\SPOOL\\", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    kt::ScratchFile trace;
    kt::RunOptions options;
    options.Wrapper = {strace, "-f", "-qq", "-s", "200", "-o", trace.Path};
    if (*c.Plan) kt::FaultPlan{c.Plan, ""}.AddTo(options);
    kt::RunResult r = xp.Netcall(options);
    ASSERT_EQ(r.ExitCode, c.Code) << r.Stderr;
    ASSERT_FALSE(tree.Exists("XP/KOPPEL.JRN"));

    std::ifstream in(trace.Path);
    std::vector<Call> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(ParseCall(line));
    size_t removal = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if (RemovesJournal(calls[i])) removal = i;
    ASSERT_LT(removal, calls.size()) << "no removal of KOPPEL.JRN in the trace";
    ASSERT_TRUE(ChangesFiles(calls[removal]));
    std::ostringstream after;
    for (size_t i = removal + 1; i < calls.size(); ++i)
      if (ChangesFiles(calls[i])) after << "\n  " << calls[i].Line;
    EXPECT_EQ(after.str(), "") << "after " << calls[removal].Line;
  }
}

}  // namespace
