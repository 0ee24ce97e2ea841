#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/posix/testing/hooks.h"
#include "support/fileops.h"

namespace {

using ft::FileOpsTest;
namespace fs = std::filesystem;

const auto& ClosingStatus = "Status: Scannvorgang läuft              "_cp437;

class CopyTest : public FileOpsTest {};

TEST_F(CopyTest, CopiesBytesAndStampAndHandsBackWindowAndCursor) {
  for (size_t size : {0u, 1u, 2047u, 2048u, 2049u, 5000u, 3u * 2048u}) {
    SCOPED_TRACE(size);
    std::string src = Path("SRC.PKT");
    std::string dst = Path("DST.PKT");
    std::error_code ec;
    fs::remove(dst, ec);
    ft::WriteBytes(src, ft::Pattern(size));
    ft::SetStamp(src, 1234567890, 123456789);
    GotoXY(5, 3);
    CopyError = 9;

    ASSERT_TRUE(CopyFile(src.c_str(), dst.c_str()));
    EXPECT_EQ(CopyError, CopyErr::None);
    EXPECT_EQ(ft::ReadBytes(dst), ft::Pattern(size));
    EXPECT_EQ(ft::ReadBytes(src), ft::Pattern(size));
    ft::Stamp stamp = ft::StampOf(dst);
    EXPECT_EQ(stamp.Seconds, 1234567890);
    EXPECT_EQ(stamp.Nanoseconds, 123456789);

    WindowRect w = CurrentWindow();
    EXPECT_EQ(w.Left, Place::LogLeft);
    EXPECT_EQ(w.Top, Place::LogTop);
    EXPECT_EQ(w.Right, Place::LogRight);
    EXPECT_EQ(w.Bottom, Place::LogBottom);
    EXPECT_EQ(WhereX(), 5);
    EXPECT_EQ(WhereY(), 3);
    EXPECT_EQ(ft::StatusLine(), ClosingStatus);
    EXPECT_EQ(ft::BarFill(), 0);
  }
}

// Names in the directory that a copy may have left: its temporaries.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind("~KP", 0) == 0) found.push_back(n);
  }
  return found;
}

TEST_F(CopyTest, CopyNeverReplacesAnExistingTarget) {
  std::string src = Path("A.PKT");
  ft::WriteBytes(src, ft::Pattern(100));
  ft::WriteBytes(Path("0000000A.PKT"), std::string(9000, 'x'));
  // A name that must stay as it is fails before anything is copied.
  CopyError = 9;
  GotoXY(2, 2);
  std::string before = ft::ScreenSnapshot();
  EXPECT_FALSE(CopyFile(src.c_str(), Path("0000000A.PKT").c_str()));
  EXPECT_EQ(CopyError, CopyErr::TargetNotCreated);
  EXPECT_EQ(ft::ScreenSnapshot(), before);
  EXPECT_EQ(ft::ReadBytes(Path("0000000A.PKT")), std::string(9000, 'x'));
  // A packet takes the next free name and says which.
  PathText placed;
  ASSERT_TRUE(CopyFile(src.c_str(), Path("0000000A.PKT").c_str(), CopyKind::HandOver,
                       NameForm::Packet, &placed));
  EXPECT_EQ(ft::ReadBytes(Path("0000000A.PKT")), std::string(9000, 'x'));
  EXPECT_EQ(ft::ReadBytes(Path("0000000B.PKT")), ft::Pattern(100));
  EXPECT_TRUE(EndsWith(placed, "\\0000000B.PKT")) << placed.CStr();
  EXPECT_EQ(Temporaries(Path("")), std::vector<std::string>{});
}

TEST_F(CopyTest, RelativeTargetGoesToTheExpandedPath) {
  fs::create_directories(Path("out"));
  std::string src = Path("A.PKT");
  ft::WriteBytes(src, "abc");
  fs::current_path(Path("out"));
  ASSERT_TRUE(CopyFile(src.c_str(), "..\\out\\.\\copy.pkt"));
  // New names are created as the expanded path spells them.
  EXPECT_EQ(ft::ReadBytes(Path("out/COPY.PKT")), "abc");
}

TEST_F(CopyTest, EarlyFailuresSetTheirCodeAndLeaveScreenAndFilesAlone) {
  ft::WriteBytes(Path("RO.PKT"), "read only");
  fs::permissions(Path("RO.PKT"), fs::perms::owner_read | fs::perms::group_read);
  ft::WriteBytes(Path("OK.PKT"), "fine");
  fs::create_directories(Path("DIR"));
  struct Case {
    const char* Name;
    std::string Source, Target;
    uint8_t Code;
  } cases[] = {
      {"read-only source", Path("RO.PKT"), Path("T1.PKT"), CopyErr::SourceNotOpened},
      {"missing source", Path("NONE.PKT"), Path("T2.PKT"), CopyErr::SourceNotOpened},
      {"directory as source", Path("DIR"), Path("T3.PKT"), CopyErr::SourceNotOpened},
      {"missing target directory", Path("OK.PKT"), Path("NODIR/T4.PKT"),
       CopyErr::TargetNotCreated},
      {"directory as target", Path("OK.PKT"), Path("DIR"), CopyErr::TargetNotCreated},
      {"read-only target", Path("OK.PKT"), Path("RO.PKT"), CopyErr::TargetNotCreated},
      {"drive that does not exist", Path("OK.PKT"), "Q:\\T5.PKT", CopyErr::NoSpace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAt(3, 2, "marker");
    GotoXY(4, 5);
    std::string before = ft::ScreenSnapshot();
    CopyError = 9;
    EXPECT_FALSE(CopyFile(c.Source.c_str(), c.Target.c_str()));
    EXPECT_EQ(CopyError, c.Code);
    EXPECT_EQ(ft::ScreenSnapshot(), before);
    EXPECT_EQ(WhereX(), 4);
    EXPECT_EQ(WhereY(), 5);
  }
  EXPECT_EQ(ft::ReadBytes(Path("RO.PKT")), "read only");
  EXPECT_EQ(ft::ReadBytes(Path("OK.PKT")), "fine");
  for (const char* t : {"T1.PKT", "T2.PKT", "T3.PKT", "NODIR"}) EXPECT_FALSE(fs::exists(Path(t))) << t;
}

// 79 characters name a file; a longer path is never used cut to them (the
// file those 79 name is no copy's source), and a target is no different.
TEST_F(CopyTest, PathsLongerThan79CharactersAreNeverCut) {
  std::string dir = Path("");
  std::string src = dir + std::string(79 - dir.size() - 4, 'a') + ".PKT";
  ASSERT_EQ(src.size(), 79u);
  ft::WriteBytes(src, "cut");
  EXPECT_FALSE(CopyFile((src + "XYZ").c_str(), Path("B.PKT").c_str()));
  EXPECT_EQ(CopyError, CopyErr::SourceNotOpened);
  EXPECT_FALSE(fs::exists(Path("B.PKT")));
  ASSERT_TRUE(CopyFile(src.c_str(), Path("B.PKT").c_str()));
  EXPECT_EQ(ft::ReadBytes(Path("B.PKT")), "cut");
  const std::string target = dir + std::string(79 - dir.size() - 4, 'b') + ".PKT";
  EXPECT_FALSE(CopyFile(Path("B.PKT").c_str(), (target + "XYZ").c_str()));
  EXPECT_EQ(CopyError, CopyErr::TargetNotCreated);
  EXPECT_FALSE(fs::exists(target));
  // Relative, a target is short; expanded, it may not fit: a name of 13
  // characters where one of 12 (the copy's temporary too) just fits.
  const std::string deep(79 - Expanded("").size() - 1 - 12, 'c');
  fs::create_directories(Path(deep));
  ASSERT_EQ(Expanded(deep + "/123456789.PKT").size(), 80u);
  EXPECT_FALSE(CopyFile(Path("B.PKT").c_str(), (deep + "\\123456789.PKT").c_str()));
  EXPECT_EQ(CopyError, CopyErr::TargetNotCreated);
  EXPECT_TRUE(fs::is_empty(Path(deep)));
  EXPECT_TRUE(CopyFile(Path("B.PKT").c_str(), (deep + "\\12345678.PKT").c_str()));
  EXPECT_EQ(ft::ReadBytes(Path(deep + "/12345678.PKT")), "cut");
}

TEST_F(CopyTest, FreeSpaceMustExceedTheSize) {
  if (!MountTmpfs("SMALL", "64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  int32_t space = DosFreeSpace(Path("SMALL/X.PKT").c_str());
  ASSERT_GT(space, 0);
  struct Case {
    int32_t Size;
    bool Result;
    uint8_t Code;
  } cases[] = {{space + 1, false, CopyErr::NoSpace},
               {space, false, CopyErr::NoSpace},
               {space - 1, true, CopyErr::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    ft::WriteBytes(Path("BIG.PKT"), ft::Pattern(static_cast<size_t>(c.Size)));
    std::string dst = Path("SMALL/X.PKT");
    EXPECT_EQ(CopyFile(Path("BIG.PKT").c_str(), dst.c_str()), c.Result);
    EXPECT_EQ(CopyError, c.Code);
    if (c.Result) {
      EXPECT_EQ(ft::ReadBytes(dst), ft::Pattern(static_cast<size_t>(c.Size)));
    } else {
      EXPECT_FALSE(fs::exists(dst));
    }
    std::error_code ec;
    fs::remove(dst, ec);
  }
}

TEST_F(CopyTest, ExistingTargetCountsAsOccupiedSpace) {
  if (!MountTmpfs("SMALL", "64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string dst = Path("SMALL/X.PKT");
  ft::WriteBytes(dst, std::string(40000, 'o'));
  ft::WriteBytes(Path("NEW.PKT"), ft::Pattern(30000));
  EXPECT_FALSE(CopyFile(Path("NEW.PKT").c_str(), dst.c_str()));
  EXPECT_EQ(CopyError, CopyErr::NoSpace);
  EXPECT_EQ(ft::ReadBytes(dst), std::string(40000, 'o'));
}

TEST_F(CopyTest, FailureDuringTheCopyRemovesTheIncompleteTarget) {
  // The limit makes the second block a short write (3000) or the third
  // block a failed one (4096).
  for (rlim_t limit : {rlim_t{3000}, rlim_t{4096}}) {
    SCOPED_TRACE(limit);
    std::string src = Path("IN.PKT");
    std::string dst = Path("OUT.PKT");
    ft::WriteBytes(src, ft::Pattern(5000));
    ft::SetStamp(src, 1000000000, 0);
    GotoXY(7, 2);
    CopyError = 9;
    bool result;
    {
      ft::FileSizeLimit hold(limit);
      result = CopyFile(src.c_str(), dst.c_str());
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(CopyError, CopyErr::None);
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_EQ(ft::ReadBytes(src), ft::Pattern(5000));
    EXPECT_EQ(ft::StampOf(src).Seconds, 1000000000);
    EXPECT_EQ(ft::StatusLine(), ClosingStatus);
    EXPECT_EQ(ft::BarFill(), 0);
    WindowRect w = CurrentWindow();
    EXPECT_EQ(w.Left, Place::LogLeft);
    EXPECT_EQ(w.Bottom, Place::LogBottom);
    EXPECT_EQ(WhereX(), 7);
    EXPECT_EQ(WhereY(), 2);
  }
}

// The names in a host directory, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> v;
  for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// The copy's blocks may reach the disk only at the stamp or the close of
// its temporary: a failure there fails the copy as a failed write does,
// and only the temporary goes.
TEST_F(CopyTest, AFailedStampOrCloseOfTheTemporaryFailsTheCopy) {
  const char* plans[] = {"fail@1/setstamp=5", "fail@1/setstamp=101", "fail@1/close=101~$$$"};
  for (const char* plan : plans) {
    SCOPED_TRACE(plan);
    fs::remove_all(Path("OUT"));
    fs::create_directories(Path("OUT"));
    ft::WriteBytes(Path("OUT/OLD.PKT"), "old");
    std::string src = Path("IN.PKT");
    ft::WriteBytes(src, ft::Pattern(7000));
    ft::SetStamp(src, 1000000000, 0);
    GotoXY(4, 2);
    CopyError = 9;
    ASSERT_TRUE(HostFs::SetFaultPlan(plan));
    bool result = CopyFile(src.c_str(), Path("OUT/NEW.PKT").c_str());
    HostFs::ClearFaultPlan();
    EXPECT_FALSE(result);
    EXPECT_EQ(CopyError, CopyErr::None);
    EXPECT_EQ(NamesIn(Path("OUT")), std::vector<std::string>{"OLD.PKT"});
    EXPECT_EQ(ft::ReadBytes(Path("OUT/OLD.PKT")), "old");
    EXPECT_EQ(ft::ReadBytes(src), ft::Pattern(7000));
    EXPECT_EQ(ft::StampOf(src).Seconds, 1000000000);
    EXPECT_EQ(ft::StatusLine(), ClosingStatus);
    EXPECT_EQ(WhereX(), 4);
    EXPECT_EQ(WhereY(), 2);
  }
}

// A disk that fills while the gathered blocks are written out, after the
// free-space check let the copy start (here told more than there is): the
// copy fails, its temporary goes, what lay there stays.
TEST_F(CopyTest, ADiskThatFillsUnderTheCopyFailsItCleanly) {
  if (!MountTmpfs("SMALL", "64k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  int32_t space = DosFreeSpace(Path("SMALL/X.PKT").c_str());
  ASSERT_GT(space, 16384);
  ft::WriteBytes(Path("SMALL/FILL.PKT"), std::string(static_cast<size_t>(space - 8192), 'f'));
  // Written out at the stamp (under 64 KB) or when 64 KB are together.
  for (size_t size : {size_t{12000}, size_t{100000}}) {
    SCOPED_TRACE(size);
    ft::WriteBytes(Path("BIG.PKT"), ft::Pattern(size));
    ASSERT_TRUE(HostFs::SetFaultPlan("fail@1/freespace=2147483647"));
    bool result = CopyFile(Path("BIG.PKT").c_str(), Path("SMALL/X.PKT").c_str());
    HostFs::ClearFaultPlan();
    EXPECT_FALSE(result);
    EXPECT_EQ(CopyError, CopyErr::None);
    EXPECT_EQ(NamesIn(Path("SMALL")), std::vector<std::string>{"FILL.PKT"});
    EXPECT_EQ(ft::ReadBytes(Path("BIG.PKT")), ft::Pattern(size));
  }
}

TEST(ProgressBarTest, FillsTheIntegerPartOfTheExactShare) {
  ConsoleInit();
  SetWholeScreenWindow();
  struct Case {
    uint8_t Width;
    int32_t Done, Total;
    int Filled;
  } cases[] = {
      {62, 0, 1, 0},
      {62, 2048, 5000, 25},
      {62, 4096, 5000, 50},
      {62, 5000, 5000, 62},
      {62, 9000, 5000, 62},  // beyond the total: every cell full
      {62, 4999, 5000, 61},
      {62, 1, 62, 1},
      {62, 61, 62, 61},
      // width * done is beyond 32 bits here
      {62, 2000000000, 2100000000, 59},
      {62, 2147483646, 2147483647, 61},
      {1, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Done << "/" << c.Total);
    DrawProgressBar(Place::BarColumn, Place::BarRow, c.Width, c.Done, c.Total);
    std::string bar = ft::Row(Place::BarRow, Place::BarColumn, c.Width);
    EXPECT_EQ(bar, std::string(c.Filled, '\xDB') + std::string(c.Width - c.Filled, '\xB0'));
  }
}

TEST(ProgressBarTest, CellsAreRelativeToTheWindowInTheCurrentColour) {
  ConsoleInit();
  Window(5, 3, 40, 10);
  SetTextAttr(0x1F);
  DrawProgressBar(2, 4, 6, 1, 2);
  EXPECT_EQ(ft::Row(6, 6, 6), "\xDB\xDB\xDB\xB0\xB0\xB0");
  EXPECT_EQ(ScreenGet(5, 5) >> 8, 0x1F);
  EXPECT_EQ(ScreenGet(10, 5) >> 8, 0x1F);
}

}  // namespace
