// Directory search: DOS wildcards against the 8.3 names, the attribute
// mask, what is never listed, and searches undisturbed by moves.
#include <sys/socket.h>
#include <sys/un.h>

#include "fixture.h"

namespace hf {
namespace {

using Search = HostDir;

TEST_F(Search, WildcardsFollowDosRules) {
  for (const char* n : {"A.TXT", "AB.TXT", "ABC.TXT", "NOEXT", "X.T", "X.TX", "X.TXT", "lower.pkt",
                        "ABCDEFGH.PKT"})
    Put(n, "");
  struct Case {
    const char* Pattern;
    std::vector<std::string> Expect;
  } cases[] = {
      {"*.*", {"A.TXT", "AB.TXT", "ABC.TXT", "ABCDEFGH.PKT", "LOWER.PKT", "NOEXT", "X.T", "X.TX", "X.TXT"}},
      {"*", {"NOEXT"}},                              // no extension given: none matches
      {"*.", {"NOEXT"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},               // "?" may match nothing at the end
      {"??.TXT", {"A.TXT", "AB.TXT", "X.TXT"}},
      {"X.T?", {"X.T", "X.TX"}},
      {"AB*XYZ.TXT", {"AB.TXT", "ABC.TXT"}},         // "*" ends its part
      {"*.pkt", {"ABCDEFGH.PKT", "LOWER.PKT"}},      // case ignored
      {"ABCDEFGH.PKT", {"ABCDEFGH.PKT"}},            // no wildcard: that name
      {"ABCDEFGH?.PKT", {"ABCDEFGH.PKT"}},           // a pattern is cut to 8.3
      {"?????.*", {"A.TXT", "AB.TXT", "ABC.TXT", "LOWER.PKT", "NOEXT", "X.T", "X.TX", "X.TXT"}},
      {"*.Q*", {}},
  };
  for (const Case& c : cases) {
    uint16_t err;
    std::vector<std::string> got = Names(Find(c.Pattern, 0x27, &err));
    EXPECT_EQ(got, c.Expect) << c.Pattern;
    EXPECT_EQ(err, c.Expect.empty() ? 18 : 0) << c.Pattern;
  }
}

TEST_F(Search, AttributeMaskWorksAsInDos) {
  Mkdir("d");
  Put("d/normal.txt", "12345");
  Put("d/ro.txt", "");
  chmod(Host("d/ro.txt").c_str(), 0444);
  Put("d/.hidden", "");
  Mkdir("d/SUB");
  Mkdir("d/.HIDDIR");
  // Entries DOS cannot use are listed as volume labels, only to a search
  // that asks for labels too (a name taken): a pipe, a socket, a device, a
  // dangling link. A link to a file is the file, marked as a link (0x40).
  ASSERT_EQ(mkfifo(Host("d/pipe").c_str(), 0644), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = Host("d/sock");
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sp.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(symlink("nowhere", Host("d/dangle").c_str()), 0);
  ASSERT_EQ(symlink("normal.txt", Host("d/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", Host("d/device").c_str()), 0);  // a link to a device is the device

  const uint8_t A = 0x20, R = 0x01, H = 0x02, V = 0x08, D = 0x10, L = 0x40;
  struct Case {
    uint8_t Mask;
    std::vector<std::pair<std::string, uint8_t>> Expect;
  } cases[] = {
      {0x00, {{"LINK.TXT", A | L}, {"NORMAL.TXT", A}, {"RO.TXT", A | R}}},
      {0x27, {{"HIDDEN~1", A | H}, {"LINK.TXT", A | L}, {"NORMAL.TXT", A}, {"RO.TXT", A | R}}},
      {0x10, {{".", D}, {"..", D}, {"LINK.TXT", A | L}, {"NORMAL.TXT", A}, {"RO.TXT", A | R}, {"SUB", D}}},
      {0x3F,
       {{".", D}, {"..", D}, {"DANGLE", V | L}, {"DEVICE", V | L}, {"HIDDEN~1", A | H}, {"HIDDIR~1", D | H},
        {"LINK.TXT", A | L}, {"NORMAL.TXT", A}, {"PIPE", V}, {"RO.TXT", A | R}, {"SOCK", V}, {"SUB", D}}},
      {0x0F, {{"DANGLE", V | L}, {"DEVICE", V | L}, {"HIDDEN~1", A | H}, {"LINK.TXT", A | L},
              {"NORMAL.TXT", A}, {"PIPE", V}, {"RO.TXT", A | R}, {"SOCK", V}}},
      {0x08, {}},  // a volume label alone: there is none
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, uint8_t>> got;
    for (const Found& f : Find("d\\*.*", c.Mask)) got.emplace_back(f.Name, f.Attribute);
    EXPECT_EQ(got, c.Expect) << "mask " << int(c.Mask);
  }
  std::vector<Found> sizes = Find("d\\NORMAL.TXT", 0x27);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].Size, 5);
  // A named directory counts as existing for any-attribute searches only.
  EXPECT_EQ(Find("d\\SUB", 0x3F).size(), 1u);
  EXPECT_EQ(Find("d\\SUB", 0x27).size(), 0u);
  close(s);
}

// DOS's signed 32-bit sizes hold files below 2 GiB: a bigger one is an
// entry DOS cannot use, a taken name and no file to read.
TEST_F(Search, FilesOf2GiBOrMoreAreNamesTakenAndNoFiles) {
  const struct {
    const char* Name;
    long long Size;
    std::vector<Found> Files, Any;
  } cases[] = {
      {"largest", INT32_MAX, {{"LARGEST", 0x20, INT32_MAX}}, {{"LARGEST", 0x20, INT32_MAX}}},
      {"two", 1LL << 31, {}, {{"TWO", 0x08, 0}}},
      {"five", 5LL << 30, {}, {{"FIVE", 0x08, 0}}},
  };
  for (const auto& c : cases) {
    Put(c.Name, "");
    ASSERT_EQ(truncate(Host(c.Name).c_str(), c.Size), 0);  // sparse
    auto same = [](const std::vector<Found>& a, const std::vector<Found>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Name != b[i].Name || a[i].Attribute != b[i].Attribute || a[i].Size != b[i].Size) return false;
      return true;
    };
    EXPECT_TRUE(same(Find(c.Name, 0x27), c.Files)) << c.Name;
    EXPECT_TRUE(same(Find(c.Name, 0x3F), c.Any)) << c.Name;
    FileHandle h;
    uint16_t err = DosOpen(Ref(c.Name), OpenMode::Read, h);
    EXPECT_EQ(err, c.Files.empty() ? 5 : 0) << c.Name;
    if (err == 0) DosClose(h);
    std::filesystem::remove(Host(c.Name));
  }
}

TEST_F(Search, RootHasNoDotEntries) {
  for (const Found& f : Find("C:\\*.*", 0x10)) {
    EXPECT_NE(f.Name, ".");
    EXPECT_NE(f.Name, "..");
  }
}

TEST_F(Search, ReportsDateTimeOfEachEntry) {
  Put("stamp.txt", "");
  struct tm tm = {};
  tm.tm_year = 2021 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 8;
  tm.tm_isdst = -1;
  timespec ts[2] = {{0, UTIME_OMIT}, {mktime(&tm), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("stamp.txt").c_str(), ts, 0), 0);
  FindData d;
  ASSERT_EQ(DosFindFirst(StrRef("STAMP.TXT"), 0x27, d), 0);
  EXPECT_EQ(d.Date, ((2021 - 1980) << 9) | (3 << 5) | 4);
  EXPECT_EQ(d.Time, (5 << 11) | (6 << 5) | 4);
  EXPECT_EQ(DosFindNext(d), 18);
}

TEST_F(Search, MovingFilesOutDoesNotDisturbTheSearch) {
  Mkdir("in");
  Mkdir("out");
  for (int i = 0; i < 20; ++i) Put("in/f" + std::to_string(i) + ".pkt", std::to_string(i));
  Put("in/zzgone.pkt", "gone");
  int before = HostFs::SearchesInUse();
  FindData d;
  std::vector<std::string> seen;
  uint16_t err = DosFindFirst(StrRef("IN\\*.PKT"), 0x27, d);
  EXPECT_EQ(HostFs::SearchesInUse(), before + 1);
  while (err == 0) {
    std::string n(d.Name, d.NameLen);
    seen.push_back(n);
    ASSERT_EQ(DosRename(Ref("IN\\" + n), Ref("OUT\\" + n)), 0) << n;
    if (seen.size() == 1) {
      ASSERT_EQ(DosDelete(StrRef("IN\\ZZGONE.PKT")), 0);
    }
    err = DosFindNext(d);
  }
  EXPECT_EQ(err, 18);
  EXPECT_EQ(seen.size(), 20u);  // each once; the one deleted meanwhile not at all
  EXPECT_TRUE(HostNames("in").empty());
  EXPECT_EQ(HostNames("out").size(), 20u);
  // The finished search gave back its slot; a further FindNext stays at 18.
  EXPECT_EQ(HostFs::SearchesInUse(), before);
  EXPECT_EQ(DosFindNext(d), 18);
}

// Many tests whether a file exists, as finding a free name makes, while a
// search of a directory goes on: each leaves its slot to the next, and the
// search sees every name.
TEST_F(Search, ExistenceTestsKeepNoSlot) {
  for (int i = 0; i < 3; ++i) Put("in/f" + std::to_string(i) + ".pkt", "");
  Put("spool/taken.pkt", "");
  int before = HostFs::SearchesInUse();
  FindData d;
  std::vector<std::string> seen;
  for (uint16_t err = DosFindFirst(StrRef("IN\\*.PKT"), 0x27, d); err == 0; err = DosFindNext(d)) {
    seen.emplace_back(d.Name, d.NameLen);
    for (int i = 0; i < 100; ++i) {
      FindData one;
      ASSERT_EQ(DosFindFirst(StrRef("SPOOL\\TAKEN.PKT"), 0x27, one), 0);
    }
    // The search, and the last test's slot that the next one takes.
    EXPECT_LE(HostFs::SearchesInUse(), before + 2);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Search, TwoSearchesRunSideBySide) {
  Put("a/1.x", "");
  Put("a/2.x", "");
  Put("b/3.x", "");
  FindData da, db;
  ASSERT_EQ(DosFindFirst(StrRef("A\\*.X"), 0, da), 0);
  ASSERT_EQ(DosFindFirst(StrRef("B\\*.X"), 0, db), 0);
  EXPECT_EQ(std::string(db.Name), "3.X");
  EXPECT_EQ(DosFindNext(db), 18);
  ASSERT_EQ(DosFindNext(da), 0);
  EXPECT_EQ(std::string(da.Name), "2.X");
  EXPECT_EQ(DosFindNext(da), 18);
}

TEST_F(Search, ErrorCodes) {
  Put("f.txt", "");
  uint16_t err;
  Find("NOPE\\*.*", 0x27, &err);
  EXPECT_EQ(err, 3);
  Find("F.TXT\\*.*", 0x27, &err);
  EXPECT_EQ(err, 3);
  Find("MISSING.TXT", 0x27, &err);
  EXPECT_EQ(err, 18);
  Find("D:\\*.*", 0x27, &err);
  EXPECT_EQ(err, 15);
}

}  // namespace
}  // namespace hf
