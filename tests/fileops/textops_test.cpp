#include <gtest/gtest.h>

#include <string>

#include "support/fileops.h"

namespace {

using ft::FileOpsTest;
namespace fs = std::filesystem;

class MoveTest : public FileOpsTest {};
class AppendTest : public FileOpsTest {};
class RenameTest : public FileOpsTest {};

TEST_F(MoveTest, MovesTheFileAndRemovesTheSource) {
  ft::WriteBytes(Path("A.PKT"), ft::Pattern(5000));
  ft::SetStamp(Path("A.PKT"), 1500000000, 5);
  fs::create_directories(Path("SPOOL"));
  EXPECT_TRUE(MoveFile(Path("A.PKT").c_str(), Path("SPOOL/A.PKT").c_str()));
  EXPECT_EQ(CopyError, CopyErr::None);
  EXPECT_FALSE(fs::exists(Path("A.PKT")));
  EXPECT_EQ(ft::ReadBytes(Path("SPOOL/A.PKT")), ft::Pattern(5000));
  EXPECT_EQ(ft::StampOf(Path("SPOOL/A.PKT")).Seconds, 1500000000);
}

TEST_F(MoveTest, FailedCopyKeepsTheSource) {
  ft::WriteBytes(Path("RO.PKT"), "ro");
  fs::permissions(Path("RO.PKT"), fs::perms::owner_read);
  ft::WriteBytes(Path("OK.PKT"), "ok");
  struct Case {
    const char* Name;
    std::string Source, Target;
    uint8_t Code;
  } cases[] = {
      {"read-only source", Path("RO.PKT"), Path("X.PKT"), CopyErr::SourceNotOpened},
      {"missing target directory", Path("OK.PKT"), Path("NODIR/X.PKT"), CopyErr::TargetNotCreated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CopyError = 9;
    EXPECT_FALSE(MoveFile(c.Source.c_str(), c.Target.c_str()));
    EXPECT_EQ(CopyError, c.Code);
    EXPECT_FALSE(fs::exists(c.Target));
  }
  EXPECT_EQ(ft::ReadBytes(Path("RO.PKT")), "ro");
  EXPECT_EQ(ft::ReadBytes(Path("OK.PKT")), "ok");
}

TEST_F(MoveTest, SourceThatCannotBeDeletedGivesCode4AndTakesTheCopyBack) {
  // The file stays in one place: the copy goes again, the source stays.
  ft::WriteBytes(Path("HELD.PKT"), ft::Pattern(3000));
  if (!PinFile(Path("HELD.PKT"))) GTEST_SKIP() << "cannot bind-mount here";
  EXPECT_FALSE(MoveFile(Path("HELD.PKT").c_str(), Path("COPY.PKT").c_str()));
  EXPECT_EQ(CopyError, CopyErr::SourceNotDeleted);
  EXPECT_EQ(ft::ReadBytes(Path("HELD.PKT")), ft::Pattern(3000));
  EXPECT_FALSE(fs::exists(Path("COPY.PKT")));
}

TEST_F(AppendTest, AppendLineTreatsTheEndOfFileMark) {
  const std::string tail120(120, 't');
  const std::string long200(200, 'l');
  struct Case {
    const char* Name;
    bool Exists;
    std::string Before, Line, After;
  } cases[] = {
      {"missing file", false, "", "abc", "abc\r\n"},
      {"missing file, empty line", false, "", "", ""},
      {"plain file", true, "xy\r\n", "abc", "xy\r\nabc\r\n"},
      {"plain file, empty line", true, "xy\r\n", "", "xy\r\n"},
      {"mark as last byte", true, "xy\r\n\x1A", "abc", "xy\r\nabc\r\n"},
      {"mark as last byte, empty line", true, "xy\r\n\x1A", "", "xy\r\n"},
      {"whole short file searched", true, "a\x1A" + tail120 + "\x1A", "n", "an\r\n"},
      {"first mark within the last 128 bytes", true, long200 + "\x1A" + tail120 + "\x1A",
       "n", long200 + "n\r\n"},
      {"mark before the last 128 bytes", true, "a\x1A" + long200, "n",
       "a\x1A" + long200 + "n\r\n"},
      {"empty file", true, "", "n", "n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string name = Path("FLOW.FLO");
    std::error_code ec;
    fs::remove(name, ec);
    if (c.Exists) ft::WriteBytes(name, c.Before);
    CopyError = 9;
    EXPECT_TRUE(AppendLine(name.c_str(), c.Line.c_str()));
    EXPECT_EQ(CopyError, CopyErr::None);
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(ft::ReadBytes(name), c.After);
  }
}

TEST_F(AppendTest, AppendLineKeepsTheFirst255Characters) {
  std::string line(300, 'q');
  for (int i = 0; i < 300; ++i) line[i] = static_cast<char>('a' + i % 26);
  EXPECT_TRUE(AppendLine(Path("L.FLO").c_str(), StrRef(line.data(), 300)));
  EXPECT_EQ(ft::ReadBytes(Path("L.FLO")), line.substr(0, 255) + "\r\n");
}

TEST_F(AppendTest, AppendLineOnADirectoryEndsTheRun) {
  fs::create_directories(Path("SEM.DIR"));
  std::string name = Path("SEM.DIR");
  // The directory counts as existing and cannot be opened for appending:
  // DOS refuses it with access denied.
  EXPECT_EXIT(AppendLine(name.c_str(), "x"), testing::ExitedWithCode(5), "");
}

TEST_F(AppendTest, AppendLineThatCannotCreateEndsTheRunWithTheDosCode) {
  std::string name = Path("NODIR/A.FLO");
  EXPECT_EXIT(AppendLine(name.c_str(), "x"), testing::ExitedWithCode(3), "");
}

TEST_F(AppendTest, FailedWriteAtClosingEndsTheRun) {
  ft::WriteBytes(Path("FULL.FLO"), "");
  std::string name = Path("FULL.FLO");
  EXPECT_EXIT(
      {
        ft::FileSizeLimit hold(0);
        AppendLine(name.c_str(), "short line");
      },
      testing::ExitedWithCode(DosErr::DiskWrite), "");
}

TEST_F(AppendTest, AppendTextFileCopiesEveryLineWithCrLf) {
  const std::string long300 = std::string(150, 'x') + std::string(150, 'y');
  struct Case {
    const char* Name;
    std::string Source, Target, After;
  } cases[] = {
      {"two lines", "a\r\nb\r\n", "x\r\n", "x\r\na\r\nb\r\n"},
      {"target ends with a mark", "a\r\n", "x\r\n\x1A", "x\r\na\r\n"},
      {"last line without its end", "a\r\nb", "", "a\r\nb\r\n"},
      {"mark in the middle of the source", "a\r\nb\x1A" "c\r\nd\r\n", "", "a\r\nb\r\n"},
      {"LF and CR line ends", "a\nb\rc\r\n", "", "a\r\nb\r\nc\r\n"},
      {"empty lines", "\r\n\r\nz\r\n", "", "\r\n\r\nz\r\n"},
      {"empty source", "", "x\r\n", "x\r\n"},
      {"300 characters", long300 + "\r\nz\r\n", "", long300.substr(0, 255) + "\r\nz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ft::WriteBytes(Path("IN.REQ"), c.Source);
    ft::WriteBytes(Path("OUT.REQ"), c.Target);
    CopyError = 9;
    EXPECT_TRUE(AppendTextFile(Path("IN.REQ").c_str(), Path("OUT.REQ").c_str()));
    EXPECT_EQ(CopyError, CopyErr::None);
    EXPECT_EQ(ft::ReadBytes(Path("OUT.REQ")), c.After);
    EXPECT_EQ(ft::ReadBytes(Path("IN.REQ")), c.Source);
  }
}

TEST_F(AppendTest, AppendTextFileFailuresAreReportedAndChangeNothing) {
  // A request that cannot be merged fails its entry; the run goes on.
  ft::WriteBytes(Path("IN.REQ"), "a\r\n");
  ft::WriteBytes(Path("OUT.REQ"), "x\r\n\x1A");
  fs::create_directories(Path("D.REQ"));
  std::string in = Path("IN.REQ");
  std::string out = Path("OUT.REQ");
  std::string missing = Path("NONE.REQ");
  std::string dir = Path("D.REQ");
  EXPECT_FALSE(AppendTextFile(in.c_str(), missing.c_str()));
  EXPECT_FALSE(AppendTextFile(missing.c_str(), out.c_str()));
  EXPECT_FALSE(AppendTextFile(in.c_str(), dir.c_str()));
  {
    ft::FileSizeLimit hold(2);  // the target is longer already: no byte fits
    EXPECT_FALSE(AppendTextFile(in.c_str(), out.c_str()));
  }
  EXPECT_EQ(ft::ReadBytes(in), "a\r\n");
  EXPECT_EQ(ft::ReadBytes(out), "x\r\n\x1A");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(AppendTest, FailedAppendsLeaveTheFileAsItWas) {
  // The line is there whole or not at all, the cut end-of-file mark back in
  // its place; a flow-file line reports every failure, none ends the run.
  const std::string before = "^C:\\OUT\\A.PKT\r\n\x1A";
  struct Case {
    const char* Name;
    rlim_t Limit;  // bytes the file may grow to
  } cases[] = {
      {"nothing fits", 0},
      {"half the line fits", before.size() + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string name = Path("FLOW.CLO");
    ft::WriteBytes(name, before);
    {
      ft::FileSizeLimit hold(c.Limit);
      EXPECT_FALSE(AppendFlowLine(name.c_str(), "^C:\\OUT\\B.PKT"));
    }
    EXPECT_EQ(ft::ReadBytes(name), before);
    // The same for a file that was not there: it goes again.
    std::string fresh = Path("NEW.CLO");
    {
      ft::FileSizeLimit hold(c.Limit == 0 ? 0 : 5);
      EXPECT_FALSE(AppendFlowLine(fresh.c_str(), "^C:\\OUT\\B.PKT"));
    }
    EXPECT_FALSE(fs::exists(fresh));
  }
  fs::create_directories(Path("DIR.CLO"));
  EXPECT_FALSE(AppendFlowLine(Path("DIR.CLO").c_str(), "x"));
  EXPECT_FALSE(AppendFlowLine(Path("NODIR/A.CLO").c_str(), "x"));
  EXPECT_FALSE(fs::exists(Path("NODIR")));
}

TEST_F(RenameTest, RenamesOnlyOntoAFreeName) {
  ft::WriteBytes(Path("OLD.REQ"), "old");
  ft::WriteBytes(Path("TAKEN.REQ"), "taken");
  CopyError = 9;
  EXPECT_FALSE(RenameFile(Path("OLD.REQ").c_str(), Path("TAKEN.REQ").c_str()));
  EXPECT_EQ(CopyError, CopyErr::None);
  EXPECT_EQ(ft::ReadBytes(Path("OLD.REQ")), "old");
  EXPECT_EQ(ft::ReadBytes(Path("TAKEN.REQ")), "taken");

  CopyError = 9;
  EXPECT_FALSE(RenameFile(Path("NONE.REQ").c_str(), Path("NEW.REQ").c_str()));
  EXPECT_EQ(CopyError, CopyErr::None);
  EXPECT_FALSE(fs::exists(Path("NEW.REQ")));

  EXPECT_TRUE(RenameFile(Path("OLD.REQ").c_str(), Path("NEW.REQ").c_str()));
  EXPECT_FALSE(fs::exists(Path("OLD.REQ")));
  EXPECT_EQ(ft::ReadBytes(Path("NEW.REQ")), "old");
}

}  // namespace
