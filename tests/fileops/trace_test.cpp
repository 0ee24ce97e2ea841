// What the screen shows at each test-mode prompt of the file operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/log/log.h"
#include "platform/posix/testing/hooks.h"
#include "platform/textfile.h"
#include "support/prompts.h"
#include "support/vt.h"

namespace {

namespace fs = std::filesystem;

const auto& ClosingStatus = "Status: Scannvorgang läuft              "_cp437;

using TraceTest = ft::PromptTest;

TEST_F(TraceTest, CopyShowsEveryStepAndTheProgressOfEachBlock) {
  std::string src = Path("SRC.PKT");
  ft::WriteBytes(src, ft::Pattern(5000));
  ASSERT_TRUE(CopyFile(src.c_str(), "dst.pkt"));
  std::string full = Expanded("DST.PKT");
  std::vector<std::string> expected = {
      "O " + src,  "C " + full, "R " + src,  "W " + full, "R " + src,
      "W " + full, "R " + src,  "W " + full, "R " + src,  "W " + full,
      "T " + full, "D " + full, "N " + full, "D " + src};
  EXPECT_EQ(Texts(), expected);
  ASSERT_EQ(Prompts.size(), expected.size());
  // Nothing is drawn before the first block.
  EXPECT_EQ(Prompts[1].Status, std::string(40, ' '));
  // Blocks of 2048, 2048 and 904 bytes, then the empty read.
  const struct {
    size_t Prompt;
    const char* Percent;
    int Bar;
  } shown[] = {{4, " 41", 25}, {6, " 82", 50}, {8, "100", 62}, {9, "100", 62}};
  for (const auto& s : shown) {
    SCOPED_TRACE(s.Prompt);
    EXPECT_EQ(Prompts[s.Prompt].Status,
              std::string("Status: SRC.PKT       - ") + s.Percent + "% bearbeitet.");
    EXPECT_EQ(Prompts[s.Prompt].Bar, s.Bar);
  }
  EXPECT_EQ(Prompts[10].Status, ClosingStatus);
  EXPECT_EQ(Prompts[10].Bar, 0);
  EXPECT_EQ(ft::ReadBytes(Path("DST.PKT")), ft::Pattern(5000));
}

TEST_F(TraceTest, TheEmptyLastReadIsShownAgain) {
  // The pass of the final empty read draws the status line and the bar once
  // more; blanking both at its write prompt makes that redraw visible to a
  // renderer attached at that moment.
  ft::Rendered rendered;
  ASSERT_GE(rendered.Fd, 0);
  const int fd = rendered.Fd;
  std::string src = Path("TWO.PKT");
  ft::WriteBytes(src, ft::Pattern(2048));
  AtPrompt = [fd](size_t n) {
    if (n != 5) return;  // O C R W R [W]
    for (int c = 1; c <= 80; ++c) {
      ScreenPut(static_cast<uint8_t>(c - 1), Place::StatusRow - 1, ' ', 7);
      ScreenPut(static_cast<uint8_t>(c - 1), Place::BarRow - 1, ' ', 7);
    }
    HostScreenRenderTo(fd);
  };
  ASSERT_TRUE(CopyFile(src.c_str(), Path("OUT.PKT").c_str()));
  HostScreenRenderTo(-1);
  ASSERT_EQ(Prompts.size(), 10u);
  EXPECT_EQ(Prompts[4].Status, "Status: TWO.PKT       - 100% bearbeitet.");
  EXPECT_EQ(Prompts[4].Bar, 62);
  EXPECT_NE(rendered.Bytes().find("100% bearbeitet."), std::string::npos);
  EXPECT_EQ(rendered.FullCells(), 62u);
}

TEST_F(TraceTest, StatusLineNameFieldIsThirteenCharacters) {
  fs::create_directories(Path("SUB"));
  const struct {
    const char* File;
    const char* Field;
  } cases[] = {
      {"A.PKT", "A.PKT        "},
      {"12345678.PKT", "12345678.PKT "},
      {"README", "README       "},
      {"LONGERNAME.TEXT", "LONGERNA.TEX "},
      {"low.pkt", "low.pkt      "},
      // As DOS reads a name: the extension from the first ".".
      {"ARC.TAR.GZ", "ARC.TAR      "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Prompts.clear();
    ft::WriteBytes(Path(std::string("SUB/") + c.File), "data");
    std::error_code ec;
    fs::remove(Path("OUT.PKT"), ec);
    std::string src = Path(std::string("SUB/") + c.File);
    ASSERT_TRUE(CopyFile(src.c_str(), Path("OUT.PKT").c_str()));
    ASSERT_GE(Prompts.size(), 5u);
    EXPECT_EQ(Prompts[4].Status, std::string("Status: ") + c.Field + " - 100% bearbeitet.");
  }
}

TEST_F(TraceTest, EmptySourceShowsACompleteCopy) {
  std::string src = Path("EMPTY.PKT");
  ft::WriteBytes(src, "");
  ft::SetStamp(src, 1300000000, 0);
  ASSERT_TRUE(CopyFile(src.c_str(), Path("E2.PKT").c_str()));
  std::string full = Expanded("E2.PKT");
  std::vector<std::string> expected = {"O " + src,  "C " + full, "R " + src,
                                       "W " + full, "T " + full, "D " + full,
                                       "N " + full, "D " + src};
  EXPECT_EQ(Texts(), expected);
  ASSERT_EQ(Prompts.size(), expected.size());
  EXPECT_EQ(Prompts[4].Status, ClosingStatus);
  EXPECT_EQ(ft::ReadBytes(Path("E2.PKT")), "");
  EXPECT_EQ(ft::StampOf(Path("E2.PKT")).Seconds, 1300000000);
}

TEST_F(TraceTest, EmptySourceDrawsHundredPercentAndAFullBar) {
  std::string src = Path("EMPTY.PKT");
  ft::WriteBytes(src, "");
  ft::Rendered rendered;
  ASSERT_GE(rendered.Fd, 0);
  const int fd = rendered.Fd;
  AtPrompt = [fd](size_t n) {
    if (n == 3) HostScreenRenderTo(fd);  // O C R [W]
  };
  ASSERT_TRUE(CopyFile(src.c_str(), Path("E2.PKT").c_str()));
  HostScreenRenderTo(-1);
  EXPECT_NE(rendered.Bytes().find("100% bearbeitet."), std::string::npos);
  EXPECT_EQ(rendered.FullCells(), 62u);
}

TEST_F(TraceTest, FailedCopyTracesTheRemovalOfItsTarget) {
  std::string src = Path("IN.PKT");
  ft::WriteBytes(src, ft::Pattern(5000));
  std::string full = Expanded("OUT.PKT");
  const std::vector<std::string> blocks = {"R " + src, "W " + full, "R " + src, "W " + full,
                                           "R " + src, "W " + full};
  std::vector<std::string> failedAtTheThirdWrite = {"O " + src, "C " + full};
  failedAtTheThirdWrite.insert(failedAtTheThirdWrite.end(), blocks.begin(), blocks.end());
  failedAtTheThirdWrite.insert(failedAtTheThirdWrite.end(), {"T " + full, "E " + full});
  // The host refuses what goes beyond 4096 bytes only when the gathered
  // blocks are written out, at the stamp: every block is read and written.
  std::vector<std::string> failedAtTheStamp = {"O " + src, "C " + full};
  failedAtTheStamp.insert(failedAtTheStamp.end(), blocks.begin(), blocks.end());
  failedAtTheStamp.insert(failedAtTheStamp.end(), {"R " + src, "W " + full, "T " + full, "E " + full});
  struct Case {
    const char* Name;
    const char* Plan;  // or a file size limit of 4096
    const std::vector<std::string>& Expected;
  } cases[] = {
      {"the third write fails", "fail@3/write=101", failedAtTheThirdWrite},
      {"the disk takes 4096 bytes", "", failedAtTheStamp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Prompts.clear();
    bool result;
    if (*c.Plan) {
      ASSERT_TRUE(HostFs::SetFaultPlan(c.Plan));
      result = CopyFile(src.c_str(), Path("OUT.PKT").c_str());
      HostFs::ClearFaultPlan();
    } else {
      ft::FileSizeLimit hold(4096);
      result = CopyFile(src.c_str(), Path("OUT.PKT").c_str());
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(Texts(), c.Expected);
    EXPECT_FALSE(fs::exists(Path("OUT.PKT")));
    EXPECT_EQ(ft::ReadBytes(src), ft::Pattern(5000));
  }
}

TEST_F(TraceTest, EarlyFailuresStopAtTheirStep) {
  ft::WriteBytes(Path("OK.PKT"), "ok");
  std::string ok = Path("OK.PKT");
  std::string none = Path("NONE.PKT");
  EXPECT_FALSE(CopyFile(none.c_str(), Path("X.PKT").c_str()));
  EXPECT_EQ(Texts(), std::vector<std::string>{"O " + none});
  Prompts.clear();
  EXPECT_FALSE(CopyFile(ok.c_str(), Path("NODIR/X.PKT").c_str()));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"O " + ok, "C " + Expanded("NODIR/X.PKT")}));
  Prompts.clear();
  EXPECT_FALSE(CopyFile(ok.c_str(), "Q:\\X.PKT"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"O " + ok});
}

// The copy is whole and its source closed before it takes its name (the
// batch's names come after the batch's copies), and the source goes last.
TEST_F(TraceTest, MoveTracesTheDeleteAfterTheCopy) {
  std::string src = Path("M.PKT");
  ft::WriteBytes(src, "m");
  ASSERT_TRUE(MoveFile(src.c_str(), Path("N.PKT").c_str()));
  std::string full = Expanded("N.PKT");
  std::vector<std::string> expected = {"O " + src,  "C " + full, "R " + src,  "W " + full,
                                       "R " + src,  "W " + full, "T " + full, "D " + full,
                                       "D " + src,  "N " + full, "E " + src};
  EXPECT_EQ(Texts(), expected);
}

TEST_F(TraceTest, AppendLineTracesEachStep) {
  std::string name = Path("A.FLO");
  ASSERT_TRUE(AppendLine(name.c_str(), "first"));
  ASSERT_TRUE(AppendLine(name.c_str(), "second"));
  ASSERT_TRUE(AppendLine(name.c_str(), ""));
  std::vector<std::string> expected = {"F " + name, "C " + name, "W " + name, "D " + name,
                                       "F " + name, "A " + name, "W " + name, "D " + name,
                                       "F " + name, "A " + name, "D " + name};
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(ft::ReadBytes(name), "first\r\nsecond\r\n");
}

TEST_F(TraceTest, AppendTextFileTracesEachLine) {
  std::string in = Path("IN.REQ");
  std::string out = Path("OUT.REQ");
  ft::WriteBytes(in, "a\r\nb\r\n");
  ft::WriteBytes(out, "");
  ASSERT_TRUE(AppendTextFile(in.c_str(), out.c_str()));
  std::vector<std::string> expected = {"O " + in,  "A " + out, "R " + in,  "W " + out,
                                       "R " + in,  "W " + out, "D " + out, "D " + in};
  EXPECT_EQ(Texts(), expected);
}

TEST_F(TraceTest, RenameTracesTheOldName) {
  std::string from = Path("R.REQ");
  ft::WriteBytes(from, "r");
  EXPECT_TRUE(RenameFile(from.c_str(), Path("S.REQ").c_str()));
  EXPECT_EQ(Texts(), std::vector<std::string>{"N " + from});
}

TEST_F(TraceTest, NameTakenWhileCopyingGivesTheNextFreeNameOrFails) {
  // The target's name is taken by someone else while the copy is written:
  // the whole copy then goes under the next name of its form, or, for a
  // name that may not vary, nowhere; the temporary never stays.
  struct Case {
    const char* Name;
    NameForm Form;
    const char* Expected;  // empty: the copy fails
  } cases[] = {
      {"0000000A.PKT", NameForm::Packet, "0000000B.PKT"},
      {"0985011E.MO1", NameForm::BundleDigit, "0985011E.MO2"},
      {"NODELIST.ZIP", NameForm::Fixed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Path("T"));
    fs::create_directories(Path("T"));
    ft::WriteBytes(Path("SRC.DAT"), ft::Pattern(6000));
    const std::string target = Path("T/") + c.Name;
    Prompts.clear();
    AtPrompt = [&](size_t i) {
      if (Prompts[i].Text.rfind("T ", 0) == 0) ft::WriteBytes(target, "other");
    };
    PathText placed;
    bool ok = CopyFile(Path("SRC.DAT").c_str(), target.c_str(), CopyKind::HandOver, c.Form, &placed);
    AtPrompt = nullptr;
    EXPECT_EQ(ok, *c.Expected != 0);
    EXPECT_EQ(ft::ReadBytes(target), "other");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Path("T"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    if (*c.Expected) {
      EXPECT_EQ(ft::ReadBytes(Path("T/") + c.Expected), ft::Pattern(6000));
      EXPECT_TRUE(EndsWith(placed, c.Expected)) << placed.CStr();
      EXPECT_EQ(names, (std::vector<std::string>{c.Name, c.Expected}));
      // One rename tried on the taken name, one on the next.
      std::vector<std::string> t = Texts();
      EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& x) { return x.rfind("N ", 0) == 0; }), 2);
    } else {
      EXPECT_EQ(names, std::vector<std::string>{c.Name});
    }
  }
}

// A terminal shows at every prompt exactly what the screen holds, whether
// the renderer sends each flush or holds flushes back for a later output;
// held back, the copy's flushes between two prompts cost no writes of
// their own.
TEST_F(TraceTest, ATerminalShowsTheScreenAtEveryPromptThrottledOrNot) {
  std::string src = Path("SRC.PKT");
  ft::WriteBytes(src, ft::Pattern(9000));
  struct Seen {
    std::vector<std::string> Pictures;  // the terminal at each prompt
    uint64_t Writes = 0;
  };
  auto run = [&](int throttle) {
    Seen seen;
    ft::Rendered rendered;
    EXPECT_GE(rendered.Fd, 0);
    Prompts.clear();
    std::error_code ec;
    fs::remove(Path("DST.PKT"), ec);
    HostScreenReset();
    HostKeysAtEnd(false);
    ConsoleInit();
    HostScreenRenderTo(rendered.Fd);
    HostScreenThrottle(throttle);
    ConsoleFlush();  // the whole screen first
    AtPrompt = [&](size_t n) {
      kt::VtScreen vt;
      vt.Feed(rendered.Bytes());
      EXPECT_EQ(vt.Unknown, 0u);
      EXPECT_EQ(vt.Picture(), kt::ScreenPicture()) << "prompt " << n << ", throttle " << throttle;
      seen.Pictures.push_back(vt.Picture());
    };
    EXPECT_TRUE(CopyFile(src.c_str(), "dst.pkt"));
    seen.Writes = HostScreenWrites();
    AtPrompt = nullptr;
    HostScreenRenderTo(-1);
    return seen;
  };
  Seen plain = run(0);
  Seen held = run(3600 * 1000);
  ASSERT_EQ(plain.Pictures.size(), 18u);  // O C, R W five times, T D N D
  EXPECT_EQ(held.Pictures, plain.Pictures);
  EXPECT_LE(held.Writes, held.Pictures.size() + 1);
  EXPECT_GT(plain.Writes, held.Writes + 5);
}

// A line of the netcall log is held back as the flushes before it are, and
// goes out with them once a key is looked for.
TEST_F(TraceTest, ALogLineIsHeldBackAsOtherOutputUntilAKeyIsLookedFor) {
  TestMode = false;
  ft::Rendered rendered;
  ASSERT_GE(rendered.Fd, 0);
  ASSERT_EQ(TextCreate(NetcallLog, Path("NETCALL.LOG").c_str()), 0);
  HostScreenRenderTo(rendered.Fd);
  HostScreenThrottle(3600 * 1000);
  ConsoleFlush();
  const size_t first = rendered.Bytes().size();
  SetWholeScreenWindow();
  WriteAt(Place::StatusColumn, Place::StatusRow, "Status: held back");
  EXPECT_EQ(rendered.Bytes().size(), first);
  SetLogWindow();
  LogMoved(NetcallLog, "C:\\IN\\A.PKT", "C:\\OUT");
  EXPECT_EQ(rendered.Bytes().size(), first);
  const uint64_t writes = HostScreenWrites();
  ConsoleKeyPressed();
  EXPECT_EQ(HostScreenWrites(), writes + 1);
  kt::VtScreen vt;
  vt.Feed(rendered.Bytes());
  EXPECT_EQ(vt.Picture(), kt::ScreenPicture());
  EXPECT_NE(vt.Picture().find("Moved C:\\IN\\A.PKT-> C:\\OUT\\"), std::string::npos);
  EXPECT_NE(vt.Picture().find("Status: held back"), std::string::npos);
  HostScreenRenderTo(-1);
  TextClose(NetcallLog);
}

}  // namespace
