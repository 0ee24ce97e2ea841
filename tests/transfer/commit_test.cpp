// The commit: the journal's removal keeps the hand-over, and it is the run's
// last change of the disk. A run killed after it gives CrossPoint no exit
// code, and CrossPoint sends everything again: every packet twice.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/netcall_util.h"
#include "support/strace.h"

namespace {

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
      "mkdirat",  "truncate",    "ftruncate", "fallocate", "link", "linkat",   "symlink",   "symlinkat", "chmod",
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
// well or with a fatal error after the sending phase; and it puts the
// removal on the disk before it ends (a barrier changes nothing).
TEST(Commit, TheJournalsRemovalIsTheRunsLastChange) {
  const std::string strace = kt::StraceProgram();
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
    bool synced = false;
    for (size_t i = removal + 1; i < calls.size(); ++i) {
      if (ChangesFiles(calls[i])) after << "\n  " << calls[i].Line;
      for (const char* n : {"syncfs", "fsync", "fdatasync", "sync"})
        if (calls[i].Name == n) synced = true;
    }
    EXPECT_EQ(after.str(), "") << "after " << calls[removal].Line;
    EXPECT_TRUE(synced) << "no barrier after " << calls[removal].Line;
  }
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

// The log's lines without their times and the tree's place, so that two
// trees' logs compare.
std::vector<std::string> MaskedLog(const kt::Tree& tree) {
  const std::string xp = tree.Dos("XP");
  const std::string root = xp.substr(0, xp.size() - 3);
  std::vector<std::string> lines;
  for (auto l : tree.LogLines()) {
    for (size_t at; (at = l.find(root)) != std::string::npos;) l.replace(at, root.size(), "C:\\ROOT");
    lines.push_back(nc::Mask(l));
  }
  return lines;
}

// A commit that fails at the run's end (the journal or the busy flag cannot
// be removed) takes the hand-over back and ends with code 2, and the log
// says so: after a normal end the taken-back line and the errorlevel line
// follow; after a fatal error they take the place of its errorlevel line.
// Otherwise the log is that of the same run with its commit, line by line.
TEST(Commit, AFailedCommitIsTakenBackAndTheLogNamesCode2) {
  struct Case {
    const char* Name;
    const char* Plan;        // the run's own faults ("" for none)
    const char* CommitFault;
    int KeptCode;            // the code with the commit
  };
  const Case cases[] = {
      {"a normal end, the journal not removed", "", "fail@1/delete=5~KOPPEL.JRN", 0},
      {"a normal end, the busy flag not removed", "", "fail@1/delete=5~09850131.BSY", 0},
      {"error 10, the journal not removed", "fail@1/rename=5~.SPL\\", "fail@1/delete=5~KOPPEL.JRN", 1},
      {"error 12, the journal not removed", "fail@1/rename=5~\\SPOOL\\", "fail@1/delete=5~KOPPEL.JRN",
       1},
  };
  const std::vector<std::string> takenBack = {"$ HH:MM:SS  hand-over taken back, nothing sent",
                                              "$ errorlevel 2"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> kept;
    {
      kt::Tree tree;
      kt::CrossPoint xp(tree);
      nc::SampleNetcall(xp);
      xp.LayOut();
      kt::RunOptions options;
      kt::FaultPlan{c.Plan, ""}.AddTo(options);
      kt::RunResult r = xp.Netcall(options);
      ASSERT_EQ(r.ExitCode, c.KeptCode) << r.Stderr;
      kept = MaskedLog(tree);
    }
    std::vector<std::string> expected = kept;
    if (c.KeptCode != 0) {
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(expected.back(), "$ errorlevel " + std::to_string(c.KeptCode));
      expected.pop_back();
    }
    expected.insert(expected.end(), takenBack.begin(), takenBack.end());

    kt::Tree tree;
    kt::CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    kt::RunOptions options;
    kt::FaultPlan{std::string(c.Plan) + (*c.Plan ? ";" : "") + c.CommitFault, ""}.AddTo(options);
    kt::RunResult r = xp.Netcall(options);
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_EQ(MaskedLog(tree), expected);
    EXPECT_FALSE(tree.Exists("XP/KOPPEL.JRN"));
    // CrossPoint sends it all again, and it lies once in the outbound.
    EXPECT_EQ(xp.Settle(), std::vector<int>{0});
    EXPECT_EQ(Joined(xp.Check()), "");
  }
}

// After a failed commit the run takes everything back first and mends the
// log after that, so that a run killed while it is at it has nothing
// handed over: killed at every call from the failed removal on, the next
// netcalls leave everything once in its place.
TEST(Commit, ARunKilledAfterAFailedCommitHasNothingHandedOver) {
  const std::string failed = "fail@1/delete=5~KOPPEL.JRN";
  std::vector<std::string> calls;
  {
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    kt::ScratchFile trace;
    kt::FaultPlan plan{failed, trace.Path};
    kt::RunOptions options;
    plan.AddTo(options);
    ASSERT_EQ(xp.Netcall(options).ExitCode, 2);
    calls = plan.Trace();
  }
  const int refused = nc::CallNumber(calls, {"delete ", "KOPPEL.JRN"});
  const int removed = nc::CallNumber(calls, {"delete ", "KOPPEL.JRN"}, 2);
  const int mended = nc::CallNumber(calls, {"open ", "0471.TMP"});
  ASSERT_GT(refused, 0);
  ASSERT_GT(removed, refused) << "the take-back removes the journal";
  EXPECT_GT(mended, removed) << "the log is mended after the take-back";
  for (int n = refused + 1; n <= static_cast<int>(calls.size()); ++n) {
    SCOPED_TRACE("crash at call " + calls[n - 1]);
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    kt::RunOptions options;
    kt::FaultPlan{failed + ";crash@" + std::to_string(n), ""}.AddTo(options);
    kt::RunResult r = xp.Netcall(options);
    EXPECT_EQ(r.Signal, SIGKILL);
    EXPECT_EQ(xp.Settle(), std::vector<int>{0});
    EXPECT_EQ(Joined(xp.Check()), "");
  }
}

}  // namespace
