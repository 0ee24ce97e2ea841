// The barrier of the installed program's backend, watched by strace on
// barrier_probe: one syncfs per file system changed since the last
// barrier and none when nothing changed; where the host has no syncfs,
// each file written and each directory changed synced; a failure reported
// and the changes left for the next barrier.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/shell.h"
#include "support/strace.h"

namespace {

namespace fs = std::filesystem;

// The calls of the probe's run up to one barrier's report, and the report.
struct Segment {
  std::vector<std::string> Syncfs, Fsync, Fdatasync;  // the descriptors' paths
  std::string Result;                                 // "barrier CODE"
};

// The path strace -y shows for a call's first argument, "6</tmp/x>".
std::string FdPath(const std::string& line) {
  size_t open = line.find('<'), close = line.find(">)");
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return line.substr(open + 1, close - open - 1);
}

// Runs the probe on words under strace (inject: strace's -e inject=...
// or empty); the segments, one per barrier.
std::vector<Segment> Watch(const std::vector<std::string>& words, const std::string& inject) {
  char name[] = "/tmp/kpsXXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  // LeakSanitizer cannot work under ptrace: a sanitized probe leaves it out.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string cmd = "ASAN_OPTIONS=" + kt::ShellQuote(std::string(asan ? asan : "") + ":detect_leaks=0") + " " +
                    kt::StraceProgram() + " -qq -y -s 64 -o " + name + " -e trace=syncfs,fsync,fdatasync,write";
  if (!inject.empty()) cmd += " -e inject=" + inject;
  cmd += " " + kt::ShellQuote(BARRIER_PROBE);
  for (const std::string& w : words) cmd += " " + kt::ShellQuote(w);
  cmd += " >/dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(status, 0) << cmd;
  std::vector<Segment> out(1);
  std::ifstream in(name);
  for (std::string line; std::getline(in, line);) {
    Segment& s = out.back();
    if (line.rfind("syncfs(", 0) == 0) s.Syncfs.push_back(FdPath(line));
    else if (line.rfind("fsync(", 0) == 0) s.Fsync.push_back(FdPath(line));
    else if (line.rfind("fdatasync(", 0) == 0) s.Fdatasync.push_back(FdPath(line));
    else if (line.rfind("write(1", 0) == 0) {
      const size_t at = line.find("\"barrier ");
      if (at == std::string::npos) continue;
      s.Result = line.substr(at + 1, line.find("\\n", at) - at - 1);
      out.emplace_back();
    }
  }
  unlink(name);
  out.pop_back();  // after the last barrier
  return out;
}

dev_t DeviceOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

std::string DosPath(const std::string& host) {
  std::string dos = "C:";
  for (char c : host) dos += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return dos;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Two folders on the scratch directory's file system and one on a tmpfs.
class Barrier : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch.Make();
    Disk = Scratch.Root;
    fs::create_directories(Disk + "/t1");
    fs::create_directories(Disk + "/t2");
    char tmpl[] = "/dev/shm/kpbXXXXXX";
    if (mkdtemp(tmpl) != nullptr) Other = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!Other.empty()) fs::remove_all(Other, ec);
    Scratch.Remove();
  }
  // A file system other than the scratch directory's, or the test is skipped.
  bool TwoFileSystems() const { return !Other.empty() && DeviceOf(Other) != DeviceOf(Disk); }
  std::string D(const std::string& rel) const { return DosPath(Disk + "/" + rel); }
  std::string O(const std::string& rel) const { return DosPath(Other + "/" + rel); }

  kt::ScratchDir Scratch;
  std::string Disk, Other;
};

TEST_F(Barrier, SyncsEachFileSystemChangedOnceAndNothingElse) {
  REQUIRE_STRACE(kt::StraceProgram());
  if (!TwoFileSystems()) GTEST_SKIP() << "no tmpfs at /dev/shm apart from /tmp";
  const dev_t disk = DeviceOf(Disk), other = DeviceOf(Other);
  struct Case {
    const char* What;
    std::vector<std::string> Words;  // before the barrier
    std::vector<dev_t> Synced;
  };
  const Case cases[] = {
      {"a file written", {"write", D("t1/A.TXT")}, {disk}},
      {"nothing since the last barrier", {}, {}},
      {"a file only read", {"read", D("t1/A.TXT")}, {}},
      {"files on two file systems", {"write", O("B.TXT"), "rename", D("t1/A.TXT"), D("t2/A.TXT")}, {disk, other}},
      {"a removal", {"delete", O("B.TXT")}, {other}},
      {"a directory made", {"mkdir", D("t2/SUB")}, {disk}},
      {"a rename alone", {"rename", D("t2/A.TXT"), D("t2/SUB/A.TXT")}, {disk}},
      {"many files in many folders of one file system",
       {"write", D("t1/C.TXT"), "write", D("t2/D.TXT"), "write", D("t2/SUB/E.TXT"), "delete", D("t1/C.TXT")},
       {disk}},
  };
  std::vector<std::string> words;
  for (const Case& c : cases) {
    words.insert(words.end(), c.Words.begin(), c.Words.end());
    words.push_back("barrier");
  }
  const std::vector<Segment> seen = Watch(words, "");
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    const Case& c = cases[i];
    const Segment& s = seen[i];
    EXPECT_EQ(s.Result, "barrier 0") << c.What;
    std::vector<dev_t> synced;
    for (const std::string& p : s.Syncfs) synced.push_back(DeviceOf(p));
    std::vector<dev_t> want = c.Synced;
    std::sort(synced.begin(), synced.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(synced, want) << c.What;
    EXPECT_TRUE(s.Fsync.empty() && s.Fdatasync.empty()) << c.What;
  }
}

TEST_F(Barrier, WithoutSyncfsSyncsEachFileWrittenAndEachDirectoryChanged) {
  REQUIRE_STRACE(kt::StraceProgram());
  if (!TwoFileSystems()) GTEST_SKIP() << "no tmpfs at /dev/shm apart from /tmp";
  const std::vector<Segment> seen =
      Watch({"write", D("t1/A.TXT"), "write", O("B.TXT"), "rename", D("t1/A.TXT"), D("t2/C.TXT"), "mkdir",
             D("t2/SUB"), "barrier", "barrier"},
            "syncfs:error=ENOSYS");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Result, "barrier 0");
  EXPECT_EQ(seen[0].Syncfs.size(), 1u);  // tried once, then file by file
  // The file written is synced under the name it was renamed to.
  EXPECT_EQ(Sorted(seen[0].Fdatasync), Sorted({Disk + "/t2/C.TXT", Other + "/B.TXT"}));
  EXPECT_EQ(Sorted(seen[0].Fsync), Sorted({Disk + "/t1", Disk + "/t2", Disk + "/t2/SUB", Other}));
  EXPECT_EQ(seen[1].Result, "barrier 0");
  EXPECT_TRUE(seen[1].Syncfs.empty() && seen[1].Fsync.empty() && seen[1].Fdatasync.empty());
}

TEST_F(Barrier, AFailureIsReportedAndTheNextBarrierSyncsAgain) {
  REQUIRE_STRACE(kt::StraceProgram());
  const std::vector<Segment> seen =
      Watch({"write", D("t1/A.TXT"), "barrier", "barrier", "barrier"}, "syncfs:error=EIO:when=1");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Result, "barrier 29");
  EXPECT_EQ(seen[0].Syncfs.size(), 1u);
  EXPECT_EQ(seen[1].Result, "barrier 0");
  EXPECT_EQ(seen[1].Syncfs.size(), 1u);
  EXPECT_EQ(seen[2].Result, "barrier 0");
  EXPECT_TRUE(seen[2].Syncfs.empty());
}

}  // namespace
