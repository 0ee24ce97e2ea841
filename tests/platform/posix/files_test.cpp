// Files by handle and the name services: error codes, read-only files
// refused to root, renames that never replace, exact time stamps, free
// space, failed and short transfers, handles.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include "fixture.h"

namespace hf {
namespace {

using Files = HostDir;

TEST_F(Files, ErrorCodesForMissingFilesPathsAndDirectories) {
  Put("file.txt", "x");
  Mkdir("dir");
  FileHandle h;
  struct Case {
    const char* What;
    uint16_t Got;
    uint16_t Expect;
  } cases[] = {
      {"open missing file", DosOpen(StrRef("NOPE.TXT"), OpenMode::Read, h), 2},
      {"open in missing dir", DosOpen(StrRef("NODIR\\FILE.TXT"), OpenMode::Read, h), 3},
      {"open below a file", DosOpen(StrRef("FILE.TXT\\X"), OpenMode::Read, h), 3},
      {"open a directory", DosOpen(StrRef("DIR"), OpenMode::Read, h), 5},
      {"open with wildcard", DosOpen(StrRef("*.TXT"), OpenMode::Read, h), 2},
      {"open other drive", DosOpen(StrRef("D:\\FILE.TXT"), OpenMode::Read, h), 15},
      {"create in missing dir", DosCreate(StrRef("NODIR\\NEW.TXT"), h), 3},
      {"create over a directory", DosCreate(StrRef("DIR"), h), 5},
      {"create forbidden name", DosCreate(StrRef("A<B.TXT"), h), 3},
      {"delete missing file", DosDelete(StrRef("NOPE.TXT")), 2},
      {"delete in missing dir", DosDelete(StrRef("NODIR\\X")), 3},
      {"delete a directory", DosDelete(StrRef("DIR")), 5},
      {"mkdir existing dir", DosMakeDir(StrRef("DIR")), 5},
      {"mkdir over a file", DosMakeDir(StrRef("FILE.TXT")), 5},
      {"mkdir in missing dir", DosMakeDir(StrRef("NODIR\\SUB")), 3},
      {"mkdir the root", DosMakeDir(StrRef("C:\\")), 5},
      {"rename missing", DosRename(StrRef("NOPE.TXT"), StrRef("NEW.TXT")), 2},
      {"rename into missing dir", DosRename(StrRef("FILE.TXT"), StrRef("NODIR\\NEW.TXT")), 3},
      {"rename to other drive", DosRename(StrRef("FILE.TXT"), StrRef("D:\\NEW.TXT")), 17},
      {"rename onto a directory", DosRename(StrRef("FILE.TXT"), StrRef("DIR")), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expect) << c.What;
  EXPECT_EQ(Slurp(Host("file.txt")), "x");
  EXPECT_FALSE(HostExists("NODIR"));
}

TEST_F(Files, RenameNeverReplacesAnExistingName) {
  Put("a.txt", "a");
  Put("B.txt", "b");
  EXPECT_EQ(DosRename(StrRef("A.TXT"), StrRef("b.TXT")), 5);
  EXPECT_EQ(DosRename(StrRef("A.TXT"), StrRef("a.txt")), 5);  // itself, under another case
  EXPECT_EQ(Slurp(Host("a.txt")), "a");
  EXPECT_EQ(Slurp(Host("B.txt")), "b");
  Mkdir("sub");
  ASSERT_EQ(DosRename(StrRef("A.TXT"), StrRef("SUB\\C.TXT")), 0);
  EXPECT_EQ(Slurp(Host("sub/C.TXT")), "a");
  EXPECT_FALSE(HostExists("a.txt"));
  // A directory can be renamed; what was learnt below it follows.
  ASSERT_EQ(DosRename(StrRef("SUB"), StrRef("MOVED")), 0);
  std::string got;
  EXPECT_EQ(DosSlurp("MOVED\\C.TXT", got), 0);
  EXPECT_EQ(DosSlurp("SUB\\C.TXT", got), 3);
}

// The name a test takes between DosRename's check and its move.
std::string gIntruder;
void TakeTheName() { std::ofstream(gIntruder, std::ios::binary) << "intruder"; }

class RenameWays : public HostDir {
 protected:
  void TearDown() override {
    HostFs::ForceRenameWay(HostFs::RenameWay::NoReplaceFlag);
    HostFs::SetRenameRace(nullptr);
    HostDir::TearDown();
  }
};

TEST_F(RenameWays, ANameTakenAfterTheCheckIsNeverReplaced) {
  const struct {
    HostFs::RenameWay Way;
    const char* What;
  } cases[] = {
      {HostFs::RenameWay::NoReplaceFlag, "no-replace flag"},
      {HostFs::RenameWay::LinkThenUnlink, "link, then unlink"},
  };
  for (const auto& c : cases) {
    Put("old.txt", "mine");
    gIntruder = Host("NEW.TXT");
    HostFs::ForceRenameWay(c.Way);
    HostFs::SetRenameRace(TakeTheName);
    EXPECT_EQ(DosRename(StrRef("OLD.TXT"), StrRef("NEW.TXT")), 5) << c.What;
    EXPECT_EQ(Slurp(Host("old.txt")), "mine") << c.What;
    EXPECT_EQ(Slurp(Host("NEW.TXT")), "intruder") << c.What;
    EXPECT_EQ(HostNames(""), (std::vector<std::string>{"NEW.TXT", "old.txt"})) << c.What;
    std::filesystem::remove(Host("NEW.TXT"));
  }
}

TEST_F(RenameWays, EveryWayMovesFilesAndDirectories) {
  const HostFs::RenameWay ways[] = {HostFs::RenameWay::NoReplaceFlag, HostFs::RenameWay::LinkThenUnlink,
                                    HostFs::RenameWay::PlainRename};
  for (HostFs::RenameWay way : ways) {
    HostFs::ForceRenameWay(way);
    Put("dir/a.txt", "a");
    Put("b.txt", "b");
    int w = static_cast<int>(way);
    ASSERT_EQ(DosRename(StrRef("B.TXT"), StrRef("DIR\\C.TXT")), 0) << w;
    EXPECT_EQ(DosRename(StrRef("DIR\\C.TXT"), StrRef("dir\\A.TXT")), 5) << w;
    ASSERT_EQ(DosRename(StrRef("DIR"), StrRef("MOVED")), 0) << w;  // no second name for a directory
    EXPECT_EQ(HostNames("MOVED"), (std::vector<std::string>{"C.TXT", "a.txt"})) << w;
    EXPECT_EQ(Slurp(Host("MOVED/C.TXT")), "b") << w;
    struct stat st;
    ASSERT_EQ(stat(Host("MOVED/C.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << w;  // the old name went
    EXPECT_EQ(HostNames(""), (std::vector<std::string>{"MOVED"})) << w;
    std::filesystem::remove_all(Host("MOVED"));
  }
}

TEST_F(Files, ReadOnlyFilesAreRefusedEvenToRoot) {
  Put("ro.txt", "keep");
  ASSERT_EQ(chmod(Host("ro.txt").c_str(), 0444), 0);
  FileHandle h;
  EXPECT_EQ(DosOpen(StrRef("RO.TXT"), OpenMode::Write, h), 5);
  EXPECT_EQ(DosOpen(StrRef("RO.TXT"), OpenMode::ReadWrite, h), 5);
  EXPECT_EQ(DosCreate(StrRef("RO.TXT"), h), 5);
  EXPECT_EQ(DosDelete(StrRef("RO.TXT")), 5);
  EXPECT_EQ(Slurp(Host("ro.txt")), "keep");
  ASSERT_EQ(DosOpen(StrRef("RO.TXT"), OpenMode::Read, h), 0);
  EXPECT_EQ(DosClose(h), 0);
  if (geteuid() != 0) GTEST_LOG_(INFO) << "not root: the host refuses as well";
}

TEST_F(Files, ReadWriteSeekAndTruncate) {
  FileHandle h;
  ASSERT_EQ(DosCreate(StrRef("data.bin"), h), 0);
  uint16_t n;
  ASSERT_EQ(DosWrite(h, "0123456789", 10, n), 0);
  EXPECT_EQ(n, 10);
  int32_t pos;
  ASSERT_EQ(DosSeek(h, 4, SeekFrom::Start, pos), 0);
  EXPECT_EQ(pos, 4);
  char buf[16];
  ASSERT_EQ(DosRead(h, buf, 3, n), 0);
  EXPECT_EQ(std::string(buf, n), "456");
  ASSERT_EQ(DosSeek(h, -2, SeekFrom::End, pos), 0);
  EXPECT_EQ(pos, 8);
  ASSERT_EQ(DosSeek(h, 0, SeekFrom::Current, pos), 0);
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(DosSeek(h, -100, SeekFrom::Current, pos), 25);
  ASSERT_EQ(DosSeek(h, 6, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosTruncate(h), 0);
  EXPECT_EQ(Slurp(Host("data.bin")), "012345");
  // A write of no bytes also sets the end, as in DOS.
  ASSERT_EQ(DosSeek(h, 3, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosWrite(h, "", 0, n), 0);
  EXPECT_EQ(Slurp(Host("data.bin")), "012");
  ASSERT_EQ(DosSeek(h, 0, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosRead(h, buf, 16, n), 0);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(DosRead(h, buf, 16, n), 0);
  EXPECT_EQ(n, 0);  // at the end
  EXPECT_EQ(DosClose(h), 0);

  // Writing to a file opened for reading, reading one opened for writing.
  ASSERT_EQ(DosOpen(StrRef("DATA.BIN"), OpenMode::Read, h), 0);
  EXPECT_EQ(DosWrite(h, "x", 1, n), 5);
  DosClose(h);
  ASSERT_EQ(DosOpen(StrRef("DATA.BIN"), OpenMode::Write, h), 0);
  EXPECT_EQ(DosRead(h, buf, 1, n), 5);
  DosClose(h);
}

// Blocks read ahead never hide a change the program made itself: through
// the same handle, through another handle of the same file under another
// spelling of its name, or by cutting it; the position follows the reads.
TEST_F(Files, WhatIsReadAheadGivesWayToTheProgramsOwnWrites) {
  std::string bytes(10000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  Put("big.bin", bytes);
  FileHandle r, w;
  ASSERT_EQ(DosOpen(StrRef("BIG.BIN"), OpenMode::ReadWrite, r), 0);
  ASSERT_EQ(DosOpen(StrRef("big.BIN"), OpenMode::ReadWrite, w), 0);
  char buf[4096];
  uint16_t n;
  ASSERT_EQ(DosRead(r, buf, 2048, n), 0);
  ASSERT_EQ(n, 2048);
  EXPECT_EQ(std::string(buf, n), bytes.substr(0, 2048));
  // The other handle changes bytes the first has read ahead.
  int32_t pos;
  ASSERT_EQ(DosSeek(w, 3000, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosWrite(w, "XYZ", 3, n), 0);
  bytes.replace(3000, 3, "XYZ");
  ASSERT_EQ(DosRead(r, buf, 2048, n), 0);
  EXPECT_EQ(std::string(buf, n), bytes.substr(2048, 2048));
  // Its own write, then a read further on.
  ASSERT_EQ(DosSeek(r, 5000, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosRead(r, buf, 2048, n), 0);
  ASSERT_EQ(DosSeek(r, 6000, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosWrite(r, "123", 3, n), 0);
  bytes.replace(6000, 3, "123");
  ASSERT_EQ(DosSeek(r, 5500, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosRead(r, buf, 2048, n), 0);
  EXPECT_EQ(std::string(buf, n), bytes.substr(5500, 2048));
  EXPECT_EQ(HostFs::HandlePosition(r), 5500 + 2048);
  // Cut short by the other handle: the end comes where the file now ends.
  ASSERT_EQ(DosSeek(w, 8000, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosTruncate(w), 0);
  ASSERT_EQ(DosRead(r, buf, 4096, n), 0);
  EXPECT_EQ(std::string(buf, n), bytes.substr(7548, 8000 - 7548));
  ASSERT_EQ(DosRead(r, buf, 4096, n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(DosClose(r), 0);
  EXPECT_EQ(DosClose(w), 0);
  EXPECT_EQ(Slurp(Host("big.bin")), bytes.substr(0, 8000));
}

// A file the layer made and renamed while it is open, opened again under
// its new name: what the second handle read ahead gives way to the first's
// writes, as for any file.
TEST_F(Files, WhatIsReadAheadOfAFileMadeAndRenamedGivesWayToItsWrites) {
  FileHandle made, r;
  uint16_t n;
  int32_t pos;
  ASSERT_EQ(DosCreateNew(StrRef("NEW.TMP"), made), 0);
  std::string bytes(6000, 'n');
  ASSERT_EQ(DosWrite(made, bytes.data(), 6000, n), 0);
  ASSERT_EQ(DosRename(StrRef("NEW.TMP"), StrRef("FINAL.DAT")), 0);
  ASSERT_EQ(DosOpen(StrRef("FINAL.DAT"), OpenMode::Read, r), 0);
  char buf[2048];
  ASSERT_EQ(DosRead(r, buf, 2048, n), 0);
  EXPECT_EQ(std::string(buf, n), bytes.substr(0, 2048));
  ASSERT_EQ(DosSeek(made, 3000, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosWrite(made, "NEW", 3, n), 0);
  bytes.replace(3000, 3, "NEW");
  ASSERT_EQ(DosRead(r, buf, 2048, n), 0);
  EXPECT_EQ(std::string(buf, n), bytes.substr(2048, 2048));
  EXPECT_EQ(DosClose(r), 0);
  EXPECT_EQ(DosClose(made), 0);
  EXPECT_EQ(Slurp(Host("FINAL.DAT")), bytes);
}

// Short reads after a handle's first come from what it read ahead, as a
// journal's records are read back one by one: a record written meanwhile,
// through the same handle or another, is read as it now is.
TEST_F(Files, ShortReadsReadAheadShowRecordsWrittenMeanwhile) {
  const int records = 40;
  std::string bytes;
  for (int r = 0; r < records; ++r) bytes += std::string(512, static_cast<char>('a' + r % 26));
  Put("jrn.bin", bytes);
  FileHandle h, other;
  ASSERT_EQ(DosOpen(StrRef("JRN.BIN"), OpenMode::ReadWrite, h), 0);
  ASSERT_EQ(DosOpen(StrRef("JRN.BIN"), OpenMode::ReadWrite, other), 0);
  struct Step {
    int Write;        // the record written before the read, or -1
    bool ByOther;     // through the other handle
    int Read;
  } steps[] = {{-1, false, 0}, {-1, false, 1}, {2, false, 2}, {-1, false, 3}, {5, true, 5},
               {-1, false, 4}, {-1, false, 39}, {39, true, 39}, {7, false, 6}, {-1, false, 7}};
  char buf[512];
  uint16_t n;
  int32_t pos;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.Read);
    if (st.Write >= 0) {
      FileHandle w = st.ByOther ? other : h;
      std::string rec(512, static_cast<char>('A' + st.Write % 26));
      ASSERT_EQ(DosSeek(w, st.Write * 512, SeekFrom::Start, pos), 0);
      ASSERT_EQ(DosWrite(w, rec.data(), 512, n), 0);
      bytes.replace(static_cast<size_t>(st.Write) * 512, 512, rec);
    }
    ASSERT_EQ(DosSeek(h, st.Read * 512, SeekFrom::Start, pos), 0);
    ASSERT_EQ(DosRead(h, buf, 512, n), 0);
    ASSERT_EQ(n, 512);
    EXPECT_EQ(std::string(buf, n), bytes.substr(static_cast<size_t>(st.Read) * 512, 512));
  }
  ASSERT_EQ(DosSeek(h, records * 512, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosRead(h, buf, 512, n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(DosClose(other), 0);
}

// The bytes of n writes of 2 KB, each block its own.
std::string Blocks(int n) {
  std::string s;
  for (int b = 0; b < n; ++b)
    for (int i = 0; i < 2048; ++i) s += static_cast<char>('A' + (b * 7 + i) % 26);
  return s;
}

// A handle that gathers: its file is a new temporary with blocks written
// to it; what the host holds of it before anything writes it out.
std::string GatherBlocks(const std::string& name, const std::string& bytes, FileHandle& h,
                         const std::string& hostPath) {
  EXPECT_EQ(DosCreateNew(Ref(name), h), 0);
  DosGatherWrites(h);
  uint16_t n;
  for (size_t at = 0; at < bytes.size(); at += 2048) {
    EXPECT_EQ(DosWrite(h, bytes.data() + at, 2048, n), 0);
    EXPECT_EQ(n, 2048);
  }
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whatever comes after the writes, on the handle or on any path, finds the
// file holding every byte written, and the call itself answers as without
// gathering.
TEST_F(Files, GatheredWritesReachTheFileBeforeAnyOtherCall) {
  const std::string bytes = Blocks(3);
  struct Case {
    const char* Name;
    void (*Then)(FileHandle h, const std::string& bytes);
    bool Closes;  // the call closed the handle (or the name is gone)
  } cases[] = {
      {"seek to the end",
       [](FileHandle h, const std::string& b) {
         int32_t pos;
         EXPECT_EQ(DosSeek(h, 0, SeekFrom::End, pos), 0);
         EXPECT_EQ(pos, static_cast<int32_t>(b.size()));
       }, false},
      {"read back",
       [](FileHandle h, const std::string& b) {
         int32_t pos;
         EXPECT_EQ(DosSeek(h, 1000, SeekFrom::Start, pos), 0);
         char buf[2048];
         uint16_t n;
         EXPECT_EQ(DosRead(h, buf, sizeof buf, n), 0);
         EXPECT_EQ(std::string(buf, n), b.substr(1000, 2048));
       }, false},
      {"get the stamp", [](FileHandle h, const std::string&) { FileStamp s; EXPECT_EQ(DosGetFileStamp(h, s), 0); }, false},
      {"set the stamp",
       [](FileHandle h, const std::string&) {
         FileStamp s{};
         s.DosTime = 0;
         s.DosDate = (20 << 9) | (1 << 5) | 1;
         s.HostNanoseconds = -1;
         EXPECT_EQ(DosSetFileStamp(h, s), 0);
       }, false},
      {"lock", [](FileHandle h, const std::string&) { EXPECT_EQ(DosLockFile(h), 0); }, false},
      {"cut at the current position",
       [](FileHandle h, const std::string& b) {
         EXPECT_EQ(DosTruncate(h), 0);
         int32_t pos;
         EXPECT_EQ(DosSeek(h, 0, SeekFrom::End, pos), 0);
         EXPECT_EQ(pos, static_cast<int32_t>(b.size()));
       }, false},
      {"close", [](FileHandle h, const std::string&) { EXPECT_EQ(DosClose(h), 0); }, true},
      {"a search", [](FileHandle, const std::string& b) {
         auto found = Find("G.TMP", Attr::AnyEntry);
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(found[0].Size, static_cast<int32_t>(b.size()));
       }, false},
      {"an open of the same name", [](FileHandle, const std::string& b) {
         std::string got;
         EXPECT_EQ(DosSlurp("G.TMP", got), 0);
         EXPECT_EQ(got, b);
       }, false},
      {"a rename", [](FileHandle, const std::string&) { EXPECT_EQ(DosRename(StrRef("G.TMP"), StrRef("G.PKT")), 0); }, false},
      {"free space", [](FileHandle, const std::string&) { EXPECT_GT(DosFreeSpace(StrRef("G.TMP")), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ec;
    std::filesystem::remove(Host("G.TMP"), ec);
    std::filesystem::remove(Host("G.PKT"), ec);
    FileHandle h;
    EXPECT_EQ(GatherBlocks("G.TMP", bytes, h, Host("G.TMP")), "") << "the writes were not gathered";
    c.Then(h, bytes);
    EXPECT_EQ(Slurp(HostExists("G.TMP") ? Host("G.TMP") : Host("G.PKT")), bytes);
    if (!c.Closes) {
      EXPECT_EQ(DosClose(h), 0);
    }
    EXPECT_EQ(Slurp(HostExists("G.TMP") ? Host("G.TMP") : Host("G.PKT")), bytes);
  }
}

// 64 KB together go to the host at once; a write elsewhere in the file
// first writes out what was gathered; a handle not marked writes through.
TEST_F(Files, GatheredWritesGoOutWhenTheyFillTheBufferOrLeaveTheirPlace) {
  const std::string full = Blocks(32);
  FileHandle h;
  std::string seen = GatherBlocks("FULL.TMP", full.substr(0, 31 * 2048), h, Host("FULL.TMP"));
  EXPECT_EQ(seen, "");
  uint16_t n;
  ASSERT_EQ(DosWrite(h, full.data() + 31 * 2048, 2048, n), 0);
  EXPECT_EQ(Slurp(Host("FULL.TMP")), full);
  // Back to the start and over the first bytes, then on at the end.
  int32_t pos;
  ASSERT_EQ(DosWrite(h, "tail", 4, n), 0);
  ASSERT_EQ(DosSeek(h, 0, SeekFrom::Start, pos), 0);
  ASSERT_EQ(DosWrite(h, "head", 4, n), 0);
  EXPECT_EQ(HostFs::HandlePosition(h), 4);
  ASSERT_EQ(DosClose(h), 0);
  EXPECT_EQ(Slurp(Host("FULL.TMP")), "head" + full.substr(4) + "tail");

  ASSERT_EQ(DosCreateNew(StrRef("PLAIN.TMP"), h), 0);
  ASSERT_EQ(DosWrite(h, "plain", 5, n), 0);
  EXPECT_EQ(Slurp(Host("PLAIN.TMP")), "plain");
  ASSERT_EQ(DosClose(h), 0);
}

// The fault plan meets every write as the program makes it, gathered or
// not: a failed one stores nothing, a short one only its first bytes.
TEST_F(Files, TheFaultPlanMeetsEveryGatheredWrite) {
  const std::string bytes = Blocks(4);
  FileHandle h;
  ASSERT_EQ(DosCreateNew(StrRef("F.TMP"), h), 0);
  DosGatherWrites(h);
  ASSERT_TRUE(HostFs::SetFaultPlan("fail@2/write=29;short@3/write=100"));
  const uint64_t before = HostFs::FileChangeCount();
  uint16_t n;
  EXPECT_EQ(DosWrite(h, bytes.data(), 2048, n), 0);
  EXPECT_EQ(n, 2048);
  EXPECT_EQ(DosWrite(h, bytes.data() + 2048, 2048, n), 29);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(DosWrite(h, bytes.data() + 2048, 2048, n), 0);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(DosWrite(h, bytes.data() + 4096, 2048, n), 0);
  EXPECT_EQ(n, 2048);
  EXPECT_EQ(HostFs::FileChangeCount() - before, 4u);
  EXPECT_EQ(DosClose(h), 0);
  HostFs::ClearFaultPlan();
  EXPECT_EQ(Slurp(Host("F.TMP")), bytes.substr(0, 2048 + 100) + bytes.substr(4096, 2048));
}

// The removal of a locked file is a run's last change: the name goes in one
// counted call, and the descriptor stays open, with its lock, to the
// process's end, so that no close follows it.
TEST_F(Files, AnOpenFileDeletedKeepsItsDescriptorAndLockToTheProcesssEnd) {
  FileHandle h;
  ASSERT_EQ(DosCreate(StrRef("LOCKED.JRN"), h), 0);
  ASSERT_EQ(DosLockFile(h), 0);
  const int fd = h;
  const uint64_t before = HostFs::FileChangeCount();
  EXPECT_EQ(DosDeleteOpenFile(h, StrRef("LOCKED.JRN")), 0);
  EXPECT_EQ(HostFs::FileChangeCount() - before, 1u);
  EXPECT_EQ(h, -1);
  EXPECT_FALSE(HostExists("LOCKED.JRN"));
  ASSERT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
  // Another open of the same file finds the lock still held.
  const int other = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  // The handle is the program's no more.
  EXPECT_EQ(DosClose(static_cast<FileHandle>(fd)), 6);
  close(fd);
}

TEST_F(Files, InvalidHandlesGiveError6) {
  FileHandle h;
  ASSERT_EQ(DosCreate(StrRef("h.txt"), h), 0);
  ASSERT_EQ(DosClose(h), 0);
  char buf[4];
  uint16_t n;
  int32_t pos;
  FileStamp st;
  for (FileHandle bad : {h, FileHandle(-1), FileHandle(3000)}) {
    EXPECT_EQ(DosClose(bad), 6);
    EXPECT_EQ(DosRead(bad, buf, 4, n), 6);
    EXPECT_EQ(DosWrite(bad, buf, 4, n), 6);
    EXPECT_EQ(DosSeek(bad, 0, SeekFrom::Start, pos), 6);
    EXPECT_EQ(DosTruncate(bad), 6);
    EXPECT_EQ(DosGetFileStamp(bad, st), 6);
    EXPECT_EQ(DosSetFileStamp(bad, st), 6);
  }
}

TEST_F(Files, RunningOutOfHandlesGivesError4) {
  Put("f", "");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{16, 16};
    setrlimit(RLIMIT_NOFILE, &lim);
    FileHandle h;
    uint16_t err = 0;
    for (int i = 0; i < 64 && err == 0; ++i) err = DosOpen(StrRef("F"), OpenMode::Read, h);
    _exit(err == 4 ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Files, FailedReadsAndWritesGiveTheRunTimeCodes) {
  FileHandle h;
  uint16_t n;
  char buf[16];
  // Address 0 of the process's memory cannot be read: a host read error.
  ASSERT_EQ(DosOpen(StrRef("/proc/self/mem"), OpenMode::Read, h), 0);
  EXPECT_EQ(DosRead(h, buf, sizeof buf, n), 100);
  DosClose(h);
  // A device that is always full: a host write error.
  ASSERT_EQ(DosOpen(StrRef("/dev/full"), OpenMode::Write, h), 0);
  EXPECT_EQ(DosWrite(h, "abc", 3, n), 101);
  EXPECT_EQ(n, 0);
  DosClose(h);
}

// Mounts a small tmpfs on a fresh directory below the test's root.
class SmallDisk : public HostDir {
 protected:
  void SetUp() override {
    HostDir::SetUp();
    Mkdir("disk");
    if (mount("tmpfs", Host("disk").c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "); skipped";
    }
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted) umount2(Host("disk").c_str(), MNT_DETACH);
    HostDir::TearDown();
  }
  int64_t HostFree(const std::string& p) {
    struct statvfs v;
    EXPECT_EQ(statvfs(p.c_str(), &v), 0);
    return static_cast<int64_t>(v.f_bavail) * v.f_frsize;
  }
  bool Mounted = false;
};

TEST_F(SmallDisk, FreeSpaceIsThatOfTheNearestExistingDirectory) {
  int64_t disk = HostFree(Host("disk"));
  ASSERT_LE(disk, 64 * 1024);
  int64_t outside = HostFree(Root);
  int64_t clamped = outside > INT32_MAX ? INT32_MAX : outside;
  EXPECT_EQ(DosFreeSpace(StrRef("DISK\\NOPE\\DEEPER\\FILE.PKT")), disk);
  EXPECT_EQ(DosFreeSpace(Ref(DosRoot + "\\DISK\\")), disk);
  EXPECT_EQ(DosFreeSpace(StrRef("NOPE\\FILE.PKT")), clamped);
  EXPECT_EQ(DosFreeSpace(StrRef("D:\\")), -1);
  EXPECT_EQ(DosFreeSpace(StrRef("a:\\DISK")), -1);
  ASSERT_EQ(DosPut("DISK\\BIG", std::string(16384, 'x')), 0);
  EXPECT_EQ(DosFreeSpace(StrRef("DISK\\BIG")), HostFree(Host("disk")));
  EXPECT_LT(DosFreeSpace(StrRef("DISK\\BIG")), disk);
}

TEST_F(SmallDisk, AFullDiskGivesAShortWriteThenError101) {
  FileHandle h;
  ASSERT_EQ(DosCreate(StrRef("DISK\\FILL"), h), 0);
  std::string block(4000, 'z');
  uint16_t n = 4000, err = 0;
  int blocks = 0;
  bool shortSeen = false;
  while (blocks < 100) {
    err = DosWrite(h, block.data(), 4000, n);
    if (err || n < 4000) break;
    ++blocks;
  }
  if (err == 0) {
    shortSeen = true;
    EXPECT_LT(n, 4000);
    err = DosWrite(h, block.data(), 4000, n);
  }
  EXPECT_EQ(err, 101);
  EXPECT_EQ(n, 0);
  EXPECT_LT(blocks, 100);
  DosClose(h);
  GTEST_LOG_(INFO) << "blocks " << blocks << (shortSeen ? ", then a short write" : "");
}

// Gathered writes that find the disk full fail the call that writes them
// out: the stamp or the close, or, when a call on a path wrote them, the
// handle's next call. Later calls go on as usual.
TEST_F(SmallDisk, AGatheredWriteThatFindsTheDiskFullFailsTheCallThatWritesItOut) {
  struct Case {
    const char* Name;
    // The call that writes out, and what the close answers after it.
    uint16_t (*WriteOut)(FileHandle h);
    uint16_t CloseAfter;
  } cases[] = {
      {"the stamp", [](FileHandle h) { FileStamp s{}; s.DosDate = (20 << 9) | (1 << 5) | 1; return DosSetFileStamp(h, s); }, 0},
      {"the close", [](FileHandle h) { return DosClose(h); }, 6},
      {"a search, then the close", [](FileHandle h) { Find("DISK\\*.*", Attr::AnyEntry); return DosClose(h); }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ec;
    std::filesystem::remove(Host("disk/fill"), ec);
    std::filesystem::remove(Host("disk/G.TMP"), ec);
    // What is left is less than what is gathered next.
    int64_t room = HostFree(Host("disk"));
    ASSERT_GT(room, 16384);
    Put("disk/fill", std::string(static_cast<size_t>(room - 8192), 'f'));
    FileHandle h;
    const std::string bytes = Blocks(8);
    ASSERT_EQ(GatherBlocks("DISK\\G.TMP", bytes, h, Host("disk/G.TMP")), "");
    EXPECT_EQ(c.WriteOut(h), 101);
    EXPECT_EQ(DosClose(h), c.CloseAfter);
    EXPECT_LT(std::filesystem::file_size(Host("disk/G.TMP")), bytes.size());
  }
}

TEST_F(Files, TimeStampsAreCopiedExactly) {
  Put("src", "s");
  Put("dst", "d");
  timespec ts[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("src").c_str(), ts, 0), 0);
  FileHandle a, b;
  ASSERT_EQ(DosOpen(StrRef("SRC"), OpenMode::Read, a), 0);
  ASSERT_EQ(DosOpen(StrRef("DST"), OpenMode::ReadWrite, b), 0);
  FileStamp st;
  ASSERT_EQ(DosGetFileStamp(a, st), 0);
  ASSERT_EQ(DosSetFileStamp(b, st), 0);
  DosClose(a);
  DosClose(b);
  struct stat s;
  ASSERT_EQ(stat(Host("dst").c_str(), &s), 0);
  EXPECT_EQ(s.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(s.st_mtim.tv_nsec, 123456789);
  // The packed values say the same local time.
  time_t t = 1234567890;
  struct tm tm;
  localtime_r(&t, &tm);
  EXPECT_EQ(st.DosDate, ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  EXPECT_EQ(st.DosTime, (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

TEST_F(Files, DosValuesAloneSetTheLocalTime) {
  Put("dst", "d");
  FileHandle b;
  ASSERT_EQ(DosOpen(StrRef("DST"), OpenMode::ReadWrite, b), 0);
  FileStamp st{};
  st.DosDate = ((2003 - 1980) << 9) | (7 << 5) | 14;
  st.DosTime = (13 << 11) | (45 << 5) | 15;  // 13:45:30
  ASSERT_EQ(DosSetFileStamp(b, st), 0);
  FileStamp back;
  ASSERT_EQ(DosGetFileStamp(b, back), 0);
  DosClose(b);
  EXPECT_EQ(back.DosDate, st.DosDate);
  EXPECT_EQ(back.DosTime, st.DosTime);
  struct stat s;
  ASSERT_EQ(stat(Host("dst").c_str(), &s), 0);
  struct tm tm;
  localtime_r(&s.st_mtim.tv_sec, &tm);
  EXPECT_EQ(tm.tm_year, 103);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_sec, 30);
}

}  // namespace
}  // namespace hf
