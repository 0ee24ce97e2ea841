// The power-cut model: short scripts of writes, renames, deletes and new
// directories, with and without a barrier, then a cut in each mode, and the
// tree it leaves, exactly.
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <set>

#include "fixture.h"
#include "platform/posix/testing/faults.h"

namespace hf {
namespace {

// Every file under the root by its path ("D/" for a directory), with its bytes.
using TreeState = std::map<std::string, std::string>;

class PowerCut : public HostDir {
 protected:
  void SetUp() override {
    HostDir::SetUp();
    HostFs::ForgetDirectories();
    Put("A.TXT", "old a");
    Put("B.TXT", "old b");
    Mkdir("DIR");
  }
  void TearDown() override {
    HostFs::ClearFaultPlan();
    HostDir::TearDown();
  }
  TreeState State() const {
    TreeState t;
    for (auto it = std::filesystem::recursive_directory_iterator(Root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string rel = it->path().lexically_relative(Root).generic_string();
      if (it->is_directory())
        t[rel + "/"] = "";
      else
        t[rel] = Slurp(it->path().string());
    }
    return t;
  }
  // The script run with the plan, then the process's end.
  TreeState CutAfter(const std::string& plan, const std::function<void()>& script) {
    EXPECT_TRUE(HostFs::SetFaultPlan(plan)) << plan;
    script();
    Faults::AtEnd();
    HostFs::ClearFaultPlan();
    return State();
  }
};

void Write(const std::string& path, const std::string& bytes) {
  FileHandle h;
  ASSERT_EQ(DosCreate(Ref(path), h), 0) << path;
  uint16_t written;
  ASSERT_EQ(DosWrite(h, bytes.data(), static_cast<uint16_t>(bytes.size()), written), 0);
  ASSERT_EQ(DosClose(h), 0);
}

void Append(const std::string& path, const std::string& bytes) {
  FileHandle h;
  ASSERT_EQ(DosOpen(Ref(path), OpenMode::Write, h), 0) << path;
  int32_t pos;
  uint16_t written;
  ASSERT_EQ(DosSeek(h, 0, SeekFrom::End, pos), 0);
  ASSERT_EQ(DosWrite(h, bytes.data(), static_cast<uint16_t>(bytes.size()), written), 0);
  ASSERT_EQ(DosClose(h), 0);
}

void Move(const std::string& from, const std::string& to) { ASSERT_EQ(DosRename(Ref(from), Ref(to)), 0); }
void Remove(const std::string& path) { ASSERT_EQ(DosDelete(Ref(path)), 0) << path; }
void MakeDir(const std::string& path) { ASSERT_EQ(DosMakeDir(Ref(path)), 0) << path; }
void Barrier() { ASSERT_EQ(DosBarrier(), 0); }

const TreeState kStart = {{"A.TXT", "old a"}, {"B.TXT", "old b"}, {"DIR/", ""}};

TreeState With(TreeState t, const TreeState& changes, const std::set<std::string>& gone = {}) {
  for (const auto& [k, v] : changes) t[k] = v;
  for (const auto& k : gone) t.erase(k);
  return t;
}

struct ModelCase {
  const char* Name;
  std::function<void()> Script;
  TreeState Names;  // after a cut that keeps the names
  TreeState None;   // after a cut that keeps nothing unsynced
};

const ModelCase kCases[] = {
    {"overwritten", [] { Write("A.TXT", "new a"); }, kStart, kStart},
    {"appended", [] { Append("A.TXT", " and more"); }, kStart, kStart},
    {"created", [] { Write("C.TXT", "c"); }, With(kStart, {{"C.TXT", ""}}), kStart},
    {"created, synced", [] { Write("C.TXT", "c"); Barrier(); }, With(kStart, {{"C.TXT", "c"}}),
     With(kStart, {{"C.TXT", "c"}})},
    {"synced, then appended",
     [] {
       Write("C.TXT", "c");
       Barrier();
       Append("C.TXT", "more");
     },
     With(kStart, {{"C.TXT", "c"}}), With(kStart, {{"C.TXT", "c"}})},
    {"renamed", [] { Move("A.TXT", "X.TXT"); }, With(kStart, {{"X.TXT", "old a"}}, {"A.TXT"}), kStart},
    {"written, then renamed",
     [] {
       Write("A.TXT", "new a");
       Move("A.TXT", "DIR\\X.TXT");
       Append("DIR\\X.TXT", "!");
     },
     With(kStart, {{"DIR/X.TXT", "old a"}}, {"A.TXT"}), kStart},
    {"deleted", [] { Remove("B.TXT"); }, With(kStart, {}, {"B.TXT"}), kStart},
    {"written, then deleted",
     [] {
       Write("B.TXT", "new b");
       Remove("B.TXT");
     },
     With(kStart, {}, {"B.TXT"}), kStart},
    {"new directory", [] {
       MakeDir("NEW");
       Write("NEW\\F.TXT", "f");
     },
     With(kStart, {{"NEW/", ""}, {"NEW/F.TXT", ""}}), kStart},
    // A copy into a temporary, renamed to its final name, the source deleted.
    {"moved by a copy",
     [] {
       Write("DIR\\~KP00001.$$$", "old b");
       Move("DIR\\~KP00001.$$$", "DIR\\B.TXT");
       Remove("B.TXT");
     },
     With(kStart, {{"DIR/B.TXT", ""}}, {"B.TXT"}), kStart},
    {"the same copy, synced before the delete",
     [] {
       Write("DIR\\~KP00001.$$$", "old b");
       Move("DIR\\~KP00001.$$$", "DIR\\B.TXT");
       Barrier();
       Remove("B.TXT");
     },
     With(kStart, {{"DIR/B.TXT", "old b"}}, {"B.TXT"}), With(kStart, {{"DIR/B.TXT", "old b"}})},
    {"synced, changed, synced, changed",
     [] {
       Write("A.TXT", "one");
       Barrier();
       Write("A.TXT", "two");
       Move("A.TXT", "Y.TXT");
       Barrier();
       Write("Y.TXT", "three");
       Remove("B.TXT");
     },
     With(kStart, {{"Y.TXT", "two"}}, {"A.TXT", "B.TXT"}), With(kStart, {{"Y.TXT", "two"}}, {"A.TXT"})},
    // A name created, deleted and created again since the barrier.
    {"a name reused",
     [] {
       Write("C.TXT", "first");
       Remove("C.TXT");
       Write("C.TXT", "second");
       Move("C.TXT", "D.TXT");
       Write("C.TXT", "third");
     },
     With(kStart, {{"C.TXT", ""}, {"D.TXT", ""}}), kStart},
};

TEST_F(PowerCut, EachModeLeavesExactlyWhatItKeeps) {
  for (const ModelCase& c : kCases) {
    for (const auto& [plan, want] : {std::pair{"cut@end:names", &c.Names}, std::pair{"cut@end", &c.Names},
                                     std::pair{"cut@end:none", &c.None}}) {
      for (auto& e : std::filesystem::directory_iterator(Root)) std::filesystem::remove_all(e.path());
      HostFs::ForgetDirectories();
      Put("A.TXT", "old a");
      Put("B.TXT", "old b");
      Mkdir("DIR");
      EXPECT_EQ(CutAfter(plan, c.Script), *want) << c.Name << ", " << plan;
    }
  }
}

TEST_F(PowerCut, WithoutACutNothingIsUndone) {
  EXPECT_EQ(CutAfter("crash@99", [] { Write("A.TXT", "new a"); Remove("B.TXT"); }),
            With(kStart, {{"A.TXT", "new a"}}, {"B.TXT"}));
}

TEST_F(PowerCut, AFailedBarrierSyncsNothing) {
  EXPECT_EQ(CutAfter("cut@end:none;fail@1/sync=29",
                     [] {
                       Write("C.TXT", "c");
                       EXPECT_EQ(DosBarrier(), 29);
                     }),
            kStart);
}

// A cut before a call: the process ends by SIGKILL right before it, the
// calls before it cut as the mode says.
TEST_F(PowerCut, ACutBeforeTheNthChangeEndsTheProcess) {
  for (const auto& [plan, want] :
       {std::pair{"cut@3", With(kStart, {{"X.TXT", "old a"}, {"C.TXT", ""}}, {"A.TXT"})},
        std::pair{"cut@2/rename:none", With(kStart, {}, {"B.TXT"})}}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HostFs::SetFaultPlan(plan);
      if (DosRename(StrRef("A.TXT"), StrRef("X.TXT")) != 0) _exit(3);
      FileHandle h;
      if (DosCreate(StrRef("C.TXT"), h) != 0) _exit(3);
      uint16_t written;
      DosWrite(h, "c", 1, written);  // the third change
      DosClose(h);
      DosDelete(StrRef("B.TXT"));
      DosRename(StrRef("X.TXT"), StrRef("Y.TXT"));  // the second rename
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << plan;
    // The none cut undid only what was not synced: the rename after the
    // delete never happened, the delete is undone, and so is the rest.
    TreeState got = State();
    if (std::string(plan) == "cut@2/rename:none") {
      EXPECT_EQ(got, kStart) << plan;
    } else {
      EXPECT_EQ(got, want) << plan;
    }
    for (auto& e : std::filesystem::directory_iterator(Root)) std::filesystem::remove_all(e.path());
    HostFs::ForgetDirectories();
    Put("A.TXT", "old a");
    Put("B.TXT", "old b");
    Mkdir("DIR");
  }
}

// A random cut keeps a seeded part: every file either as it was at the
// barrier or as the script left it (a kept write's sector perhaps garbled),
// never a rename without the create before it, and over the seeds every
// choice is made.
TEST_F(PowerCut, ARandomCutKeepsAConsistentPartAndVariesWithTheSeed) {
  const std::string big = std::string(1500, 'x');
  std::set<TreeState> seen;
  int garbled = 0;
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    for (auto& e : std::filesystem::directory_iterator(Root)) std::filesystem::remove_all(e.path());
    HostFs::ForgetDirectories();
    Put("A.TXT", "old a");
    Put("B.TXT", "old b");
    Mkdir("DIR");
    TreeState got = CutAfter("cut@end:random:" + std::to_string(seed), [&] {
      Write("DIR\\~KP00001.$$$", big);
      Move("DIR\\~KP00001.$$$", "DIR\\BIG.TXT");
      Remove("B.TXT");
      Append("A.TXT", "+");
    });
    // The appended sector kept whole, lost, or garbled as a whole.
    const std::string a = got.count("A.TXT") ? got["A.TXT"] : "?";
    EXPECT_TRUE(a == "old a" || a == "old a+" || (a.size() == 6 && a.find("old a") == std::string::npos))
        << seed << ": A.TXT " << a;
    EXPECT_TRUE(!got.count("B.TXT") || got["B.TXT"] == "old b") << seed;
    EXPECT_LE(got.count("DIR/~KP00001.$$$") + got.count("DIR/BIG.TXT"), 1u) << seed;
    for (const char* name : {"DIR/~KP00001.$$$", "DIR/BIG.TXT"}) {
      if (!got.count(name)) continue;
      const std::string& b = got[name];
      if (b.empty() || b == big) continue;
      // One sector of 512 bytes differs, the rest is as written.
      size_t first = b.find_first_not_of('x'), last = b.find_last_not_of('x');
      EXPECT_TRUE(b.size() == big.size() && first / 512 == last / 512) << seed << ": " << name;
      ++garbled;
    }
    got.erase("A.TXT");
    seen.insert(got);
  }
  EXPECT_GE(seen.size(), 4u);
  EXPECT_GT(garbled, 0);
}

}  // namespace
}  // namespace hf
