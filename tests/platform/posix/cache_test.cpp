// What the layer learnt about directories stays true: changes made from
// outside between calls are seen, and repeated lookups do not read a
// directory again.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "fixture.h"

namespace hf {
namespace {

class Cache : public HostDir, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostDir::SetUp();
    HostFs::SetDirectoryWatching(GetParam());
  }
  void TearDown() override {
    HostFs::SetDirectoryWatching(true);
    HostDir::TearDown();
  }
};

TEST_P(Cache, SeesFilesCreatedRemovedAndRenamedFromOutside) {
  Mkdir("in");
  // Many rounds, so that changes within one tick of the clock are met too.
  for (int i = 0; i < 300; ++i) {
    std::string dos = "IN\\OUT" + std::to_string(i) + ".PKT";
    std::string host = Host("in/out" + std::to_string(i) + ".pkt");
    std::string got;
    ASSERT_EQ(DosSlurp(dos, got), 2) << i;
    std::ofstream(host) << i;
    ASSERT_EQ(DosSlurp(dos, got), 0) << i;
    EXPECT_EQ(got, std::to_string(i));
    if (i % 3 == 1) {
      ASSERT_EQ(unlink(host.c_str()), 0);
      ASSERT_EQ(DosSlurp(dos, got), 2) << i;
    } else if (i % 3 == 2) {
      ASSERT_EQ(rename(host.c_str(), (host + ".old").c_str()), 0);
      ASSERT_EQ(Find(dos, 0x27).size(), 0u) << i;
    }
  }
}

TEST_P(Cache, SeesADirectoryReplacedFromOutside) {
  Put("box/a.txt", "first");
  std::string got;
  ASSERT_EQ(DosSlurp("BOX\\A.TXT", got), 0);
  std::filesystem::rename(Host("box"), Host("old"));
  Put("box/b.txt", "second");
  EXPECT_EQ(DosSlurp("BOX\\A.TXT", got), 2);
  EXPECT_EQ(DosSlurp("BOX\\B.TXT", got), 0);
  EXPECT_EQ(got, "second");
  EXPECT_EQ(DosSlurp("OLD\\A.TXT", got), 0);
}

TEST_P(Cache, SeesADirectoryAboveRenamedFromOutside) {
  Put("tree/sub/a.txt", "first");
  std::string got;
  ASSERT_EQ(DosSlurp("TREE\\SUB\\A.TXT", got), 0);
  ASSERT_EQ(DosSlurp(DosRoot + "\\TREE\\SUB\\A.TXT", got), 0);
  std::filesystem::rename(Host("tree"), Host("moved"));
  Put("tree/sub/b.txt", "second");
  for (const std::string& from : {std::string(), DosRoot + "\\"}) {
    SCOPED_TRACE(from);
    EXPECT_EQ(DosSlurp(from + "TREE\\SUB\\A.TXT", got), 2);
    EXPECT_EQ(DosSlurp(from + "TREE\\SUB\\B.TXT", got), 0);
    EXPECT_EQ(got, "second");
    EXPECT_EQ(DosSlurp(from + "MOVED\\SUB\\A.TXT", got), 0);
    EXPECT_EQ(got, "first");
  }
}

// The current directory renamed, with one above it: relative paths find
// what they found, and its full form is the new one.
TEST_P(Cache, SeesTheCurrentDirectoryRenamedFromOutside) {
  Put("up/here/a.txt", "here");
  ASSERT_EQ(chdir(Host("up/here").c_str()), 0);
  std::string got;
  ASSERT_EQ(DosSlurp("A.TXT", got), 0);
  Text<255> full;
  ASSERT_EQ(DosFullPath(StrRef("A.TXT"), full), 0);
  EXPECT_EQ(std::string(full.CStr()), DosRoot + "\\UP\\HERE\\A.TXT");
  std::filesystem::rename(Host("up"), Host("over"));
  Put("up/here/a.txt", "impostor");
  EXPECT_EQ(DosSlurp("A.TXT", got), 0);
  EXPECT_EQ(got, "here");
  ASSERT_EQ(DosFullPath(StrRef("A.TXT"), full), 0);
  EXPECT_EQ(std::string(full.CStr()), DosRoot + "\\OVER\\HERE\\A.TXT");
  EXPECT_EQ(DosSlurp(DosRoot + "\\UP\\HERE\\A.TXT", got), 0);
  EXPECT_EQ(got, "impostor");
  ASSERT_EQ(chdir(Root.c_str()), 0);
}

// The current directory is known until a change on its way: each change
// from outside right after an answer by a relative path is seen by the
// next call, by relative paths and by its full form.
TEST_P(Cache, SeesEveryChangeOnTheCurrentDirectorysWayAfterAnAnswer) {
  struct Case {
    const char* Name;
    const char* Moved;  // renamed to "gone", under the same parent
    bool Removed;       // the current directory removed and made again
    const char* Full;   // the full form after, or null: gone
  } cases[] = {
      {"the directory itself renamed", "a/b/here", false, "\\A\\B\\GONE\\A.TXT"},
      {"its parent renamed", "a/b", false, "\\A\\GONE\\HERE\\A.TXT"},
      {"one two levels up renamed", "a", false, "\\GONE\\B\\HERE\\A.TXT"},
      {"the directory removed and made again", nullptr, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ec;
    std::filesystem::remove_all(Host("a"), ec);
    std::filesystem::remove_all(Host("gone"), ec);
    Put("a/b/here/a.txt", "here");
    ASSERT_EQ(chdir(Host("a/b/here").c_str()), 0);
    std::string got;
    ASSERT_EQ(DosSlurp("A.TXT", got), 0);
    Text<255> full;
    ASSERT_EQ(DosFullPath(StrRef("A.TXT"), full), 0);
    EXPECT_EQ(std::string(full.CStr()), DosRoot + "\\A\\B\\HERE\\A.TXT");
    if (c.Moved) {
      std::string from = Host(c.Moved);
      std::string to = from.substr(0, from.rfind('/')) + "/gone";
      std::filesystem::rename(from, to);
    } else {
      std::filesystem::remove(Host("a/b/here/a.txt"));
      std::filesystem::remove(Host("a/b/here"));
    }
    Put("a/b/here/a.txt", "impostor");
    got.clear();
    if (c.Full) {
      EXPECT_EQ(DosSlurp("A.TXT", got), 0);
      EXPECT_EQ(got, "here");
      ASSERT_EQ(DosFullPath(StrRef("A.TXT"), full), 0);
      EXPECT_EQ(std::string(full.CStr()), DosRoot + c.Full);
    } else {
      EXPECT_NE(DosSlurp("A.TXT", got), 0);
      EXPECT_NE(got, "impostor");
    }
    ASSERT_EQ(chdir(Root.c_str()), 0);
  }
}

// The process's own change of its directory, by chdir or fchdir, is
// followed by the next call at once, though no change on the way shows in
// the queue.
TEST_P(Cache, FollowsTheProcesssOwnChangeOfDirectory) {
  Put("one/a.txt", "one");
  Put("two/a.txt", "two");
  for (bool byDescriptor : {false, true}) {
    SCOPED_TRACE(byDescriptor ? "fchdir" : "chdir");
    for (const char* dir : {"one", "two", "one"}) {
      if (byDescriptor) {
        int fd = open(Host(dir).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchdir(fd), 0);
        close(fd);
      } else {
        std::filesystem::current_path(Host(dir));
      }
      std::string got;
      ASSERT_EQ(DosSlurp("A.TXT", got), 0) << dir;
      EXPECT_EQ(got, dir);
    }
  }
  ASSERT_EQ(chdir(Root.c_str()), 0);
}

// A file system mounted over a known directory, or over one above it, shows
// what it holds; unmounted, what lies below shows again. Skipped where the
// process may not mount.
TEST_P(Cache, SeesADirectoryMountedOver) {
  Put("up/box/a.txt", "below");
  // From the root, as the netcall's configured paths go: every directory on
  // the way is known.
  const std::string up = DosRoot + "\\UP";
  std::string got;
  ASSERT_EQ(DosSlurp(up + "\\BOX\\A.TXT", got), 0);
  if (mount("tmpfs", Host("up/box").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  Put("up/box/b.txt", "above");
  EXPECT_EQ(DosSlurp(up + "\\BOX\\A.TXT", got), 2);
  EXPECT_EQ(DosSlurp(up + "\\BOX\\B.TXT", got), 0);
  EXPECT_EQ(got, "above");
  EXPECT_EQ(Find(up + "\\BOX\\*.*", 0x27).size(), 1u);
  ASSERT_EQ(umount2(Host("up/box").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(DosSlurp(up + "\\BOX\\A.TXT", got), 0);
  EXPECT_EQ(got, "below");
  EXPECT_EQ(DosSlurp(up + "\\BOX\\B.TXT", got), 2);
  // Over the directory above: the known one is not there any more.
  ASSERT_EQ(mount("tmpfs", Host("up").c_str(), "tmpfs", 0, "size=64k"), 0);
  EXPECT_EQ(DosSlurp(up + "\\BOX\\A.TXT", got), 3);
  Put("up/new.txt", "new");
  EXPECT_EQ(DosSlurp(up + "\\NEW.TXT", got), 0);
  ASSERT_EQ(umount2(Host("up").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(DosSlurp(up + "\\BOX\\A.TXT", got), 0);
  EXPECT_EQ(DosSlurp(up + "\\NEW.TXT", got), 2);
}

TEST_P(Cache, SeesChangesMadeByAChildProcess) {
  Mkdir("d");
  std::string got;
  ASSERT_EQ(DosSlurp("D\\KID.TXT", got), 2);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child uses the layer as well; it must not take the parent's news.
    // It looks again after its change, taking what news there is.
    bool ok = DosPut("D\\KID.TXT", "kid") == 0 && Find("D\\*.*", 0x27).size() == 1;
    _exit(ok ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(DosSlurp("D\\KID.TXT", got), 0);
  EXPECT_EQ(got, "kid");
}

// What a file is to DOS, read-only or not, a file or a directory, is what
// the host says at the time of the call, after the layer looked at it
// itself: a delete follows changes made from outside.
TEST_P(Cache, SeesAFileMadeReadOnlyOrReplacedFromOutside) {
  struct Case {
    const char* Name;
    void (*Change)(const std::string& host);
    uint16_t DeleteCode;
  } cases[] = {
      {"made read-only", [](const std::string& h) { chmod(h.c_str(), 0444); }, 5},
      {"made writable again", [](const std::string& h) { chmod(h.c_str(), 0644); }, 0},
      {"replaced by a directory",
       [](const std::string& h) { std::filesystem::remove(h); std::filesystem::create_directory(h); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ec;
    std::filesystem::remove_all(Host("box"), ec);
    Put("box/a.pkt", "a");
    if (std::string(c.Name) == "made writable again") chmod(Host("box/a.pkt").c_str(), 0444);
    std::string got;
    ASSERT_EQ(DosSlurp("BOX\\A.PKT", got), 0);
    EXPECT_EQ(Find("BOX\\*.*", Attr::FilesOnly).size(), 1u);
    c.Change(Host("box/a.pkt"));
    EXPECT_EQ(DosDelete(StrRef("BOX\\A.PKT")), c.DeleteCode);
    EXPECT_EQ(HostExists("box/a.pkt"), c.DeleteCode != 0);
  }
}

// A file read to its end and then grown from outside shows the new bytes
// to the reads that follow: after a call on a path at once, else by the
// second read at the latest.
TEST_P(Cache, AFileGrownFromOutsideAfterItsEndWasReadShowsTheNewBytes) {
  for (bool pathCallBetween : {false, true}) {
    SCOPED_TRACE(pathCallBetween ? "a call on a path between" : "reads alone");
    Put("grow.txt", std::string(3000, 'g'));
    FileHandle h;
    ASSERT_EQ(DosOpen(StrRef("GROW.TXT"), OpenMode::Read, h), 0);
    char buf[2048];
    uint16_t n;
    ASSERT_EQ(DosRead(h, buf, sizeof buf, n), 0);
    ASSERT_EQ(n, 2048);
    ASSERT_EQ(DosRead(h, buf, sizeof buf, n), 0);
    ASSERT_EQ(n, 952);
    std::ofstream(Host("grow.txt"), std::ios::binary | std::ios::app) << "more";
    std::string seen;
    if (pathCallBetween) {
      EXPECT_GT(DosFreeSpace(StrRef("GROW.TXT")), 0);
      ASSERT_EQ(DosRead(h, buf, sizeof buf, n), 0);
      seen.append(buf, n);
    } else {
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(DosRead(h, buf, sizeof buf, n), 0);
        seen.append(buf, n);
      }
    }
    EXPECT_EQ(seen, "more");
    DosClose(h);
  }
}

TEST_P(Cache, RepeatedLookupsAndOwnChangesDoNotReadTheDirectoryAgain) {
  ASSERT_EQ(DosMakeDir(StrRef("spool")), 0);
  for (int i = 0; i < 200; ++i) Put("spool/Mail" + std::to_string(i) + ".Pkt", "m");
  std::string got;
  ASSERT_EQ(DosSlurp("SPOOL\\MAIL0.PKT", got), 0);
  // Just changed from outside, a directory may be read once more (until a
  // change of the layer's own).
  ASSERT_EQ(DosPut("SPOOL\\FIRST.PKT", ""), 0);
  ASSERT_EQ(DosDelete(StrRef("SPOOL\\FIRST.PKT")), 0);
  uint64_t scans = HostFs::DirectoryScans();
  // The layer's own changes and a netcall's worth of lookups, hits and
  // misses, in upper case as the programs write them.
  for (int i = 0; i < 2000; ++i) {
    std::string n = "SPOOL\\MAIL" + std::to_string(i) + ".PKT";
    if (i < 200) {
      ASSERT_EQ(DosSlurp(n, got), 0) << n;
    } else {
      ASSERT_EQ(DosSlurp(n, got), 2) << n;
      ASSERT_EQ(DosPut(n, "new"), 0) << n;
      ASSERT_EQ(Find(n, 0x27).size(), 1u) << n;
    }
  }
  ASSERT_EQ(DosRename(StrRef("SPOOL\\MAIL5.PKT"), StrRef("SPOOL\\MOVED.PKT")), 0);
  ASSERT_EQ(DosDelete(StrRef("SPOOL\\MOVED.PKT")), 0);
  EXPECT_EQ(HostFs::DirectoryScans(), scans);
  EXPECT_EQ(Find("SPOOL\\*.*", 0x27).size(), 1999u);
  EXPECT_EQ(HostFs::DirectoryScans(), scans);
}

INSTANTIATE_TEST_SUITE_P(WatchedAndNot, Cache, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "ByTimes"; });

}  // namespace
}  // namespace hf
