// Failures the fault plan brings about at chosen calls of the sample
// netcall, and a full disk: the entry or the run fails as it must, the
// exit code tells CrossPoint whether the hand-over was kept, and after
// CrossPoint's acts and the next netcall everything lies once in its place.
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>

#include "support/netcall_util.h"

namespace {

using kt::CrossPoint;

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The netcall with the plan, and CrossPoint's acts after it.
kt::RunResult RunWithPlan(CrossPoint& xp, const std::string& plan) {
  kt::RunOptions options;
  kt::FaultPlan{plan, ""}.AddTo(options);
  return xp.Netcall(options);
}

// The netcalls after it: one ends with 0, and everything is in its place.
void ExpectSettled(CrossPoint& xp, const std::string& label) {
  EXPECT_EQ(xp.Settle(), std::vector<int>{0}) << label;
  auto problems = xp.Check();
  EXPECT_TRUE(problems.empty()) << label << ": after the next netcall" << Joined(problems);
}

void OldFlowFile(CrossPoint& xp, const kt::Tree& tree) {
  xp.Waiting("MCM/OUT/0001A2B3.PKT", "McMail's packet not sent yet");
  xp.Waiting(xp.FlowRel(), "^" + tree.Dos("MCM/OUT") + ".\\0001A2B3.PKT\r\n");
}

// --- A flow-file line that does not fit --------------------------------------

struct FlowCase {
  const char* Label;
  const char* Plan;
  bool OldLines;  // McMail's flow file there before
  bool JournalStays = false;
};

TEST(CutShort, FlowFileAppendThatFailsTakesEverythingBack) {
  const FlowCase cases[] = {
      {"nothing stored", "short@1+/write=0~.FLO", false},
      {"nothing stored after old lines", "short@1+/write=0~.FLO", true},
      {"a part stored", "short@1+/write=7~.FLO", false},
      {"a part stored after old lines", "short@1+/write=7~.FLO", true},
      {"the write fails", "fail@1+/write=29~.FLO", true},
      {"the close fails", "fail@1/close=29~.FLO", true},
      // The take-back's own close fails as well: see the requests below.
      {"every close fails", "fail@1+/close=29~.FLO", true, true},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    if (c.OldLines) OldFlowFile(xp, tree);
    kt::RunResult r = RunWithPlan(xp, c.Plan);
    EXPECT_EQ(r.ExitCode, 2) << c.Label << "\n" << r.Screen;
    auto lines = nc::PhaseLines(tree);
    EXPECT_TRUE(HasLine(lines, "$ HH:MM:SS  Error copying, skipping 24153012.PKT"))
        << c.Label << testing::PrintToString(lines);
    ASSERT_FALSE(lines.empty()) << c.Label;
    EXPECT_EQ(lines.back(), "$ HH:MM:SS  hand-over taken back, nothing sent") << c.Label;
    // Taken back: no copy, no line, not half a line; the old lines as they were.
    auto problems = xp.Check();
    if (c.JournalStays)
      EXPECT_EQ(problems, std::vector<std::string>{"KOPPEL.JRN is left"}) << c.Label;
    else
      EXPECT_TRUE(problems.empty()) << c.Label << ": after the failed run" << Joined(problems);
    ExpectSettled(xp, c.Label);
  }
}

// The same on a real disk that the copy fills: the line finds no room.
TEST(CutShort, FlowFileOnAFullDiskTakesEverythingBack) {
  kt::Tree tree;
  CrossPoint xp(tree);
  nc::SmallDisk disk(tree, "MCM/OUT", "64k");
  if (!disk.Mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Two pages stay free; a packet of nearly that size takes both.
  struct statvfs fs;
  ASSERT_EQ(statvfs(tree.Host("MCM/OUT").c_str(), &fs), 0);
  const size_t total = fs.f_bavail * fs.f_bsize, page = fs.f_bsize;
  ASSERT_GT(total, 3 * page);
  xp.Waiting("MCM/OUT/FILLER.DAT", std::string(total - 2 * page, 'f'));
  ASSERT_EQ(statvfs(tree.Host("MCM/OUT").c_str(), &fs), 0);
  ASSERT_EQ(fs.f_bavail * fs.f_bsize, 2 * page);
  xp.Send(CrossPoint::Kind::Copy, "XP/24153012.PKT",
          nc::LabelledPacket({2, 2437, 305, 0}, 2 * page - 100, "fills the disk"));
  xp.LayOut();

  kt::RunResult r = xp.Netcall();
  EXPECT_EQ(r.ExitCode, 2) << r.Screen;
  EXPECT_EQ(nc::PhaseLines(tree),
            (std::vector<std::string>{"$ HH:MM:SS  Error copying, skipping 24153012.PKT",
                                      "$ HH:MM:SS  hand-over taken back, nothing sent"}));
  auto problems = xp.Check();
  EXPECT_TRUE(problems.empty()) << "after the failed run" << Joined(problems);
  // McMail has sent the big file meanwhile: now there is room.
  std::filesystem::remove(tree.Host("MCM/OUT/FILLER.DAT"));
  xp.Removed("MCM/OUT/FILLER.DAT");
  ExpectSettled(xp, "full disk");
}

// --- The log ------------------------------------------------------------------

struct LogCase {
  const char* Label;
  std::string Plan;
  int Exit;
  const char* Message;  // the screen's error message
  size_t LogLines;      // lines the log keeps, whole
};

const char* const WriteError = "Fehler beim Schreiben der LOG-Datei";

// While sending, a log that refuses a line ends the run before the
// hand-over is complete: it is taken back, and CrossPoint sends it all
// again.
TEST(CutShort, LogThatFillsUpWhileSendingTakesTheHandOverBack) {
  const auto trace = nc::CleanTrace();
  // The first log line of the sending phase: the header's lines go before it.
  const int sent =
      nc::CallsBefore(trace, nc::CallNumber(trace, {"OUT.\\~KP"}), {"write 0471.TMP"}) + 1;
  ASSERT_GT(sent, 1);
  const std::string at = std::to_string(sent);
  const LogCase cases[] = {
      {"every write fails", "fail@" + at + "+/write=29~0471.TMP", 255, WriteError, 8},
      {"the disk is full", "short@" + at + "+/write=0~0471.TMP", 255, WriteError, 8},
      {"a part of each line fits", "short@" + at + "+/write=10~0471.TMP", 255, WriteError, 8},
      // The one line is cut back; the errorlevel line then fits.
      {"a part of one line fits", "short@" + at + "/write=10~0471.TMP", 255, WriteError, 9},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    kt::RunResult r = RunWithPlan(xp, c.Plan);
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Label << "\n" << r.Screen;
    EXPECT_NE(r.Screen.find(kt::Utf8(c.Message)), std::string::npos) << c.Label << "\n" << r.Screen;
    const std::string log = tree.ReadFile("XP/0471.TMP");
    EXPECT_TRUE(log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0) << c.Label;
    auto lines = tree.LogLines();
    EXPECT_EQ(lines.size(), c.LogLines) << c.Label << testing::PrintToString(lines);
    if (c.LogLines == 9) {
      EXPECT_EQ(lines.back(), "$ errorlevel 255") << c.Label;
    }
    // Nothing handed over, nothing sorted yet.
    auto problems = xp.Check(false);
    EXPECT_TRUE(problems.empty()) << c.Label << ": after the failed run" << Joined(problems);
    ExpectSettled(xp, c.Label);
  }
}

// After the sending phase the hand-over stands: a failing log ends the
// run with code 1.
TEST(CutShort, LogThatFailsAfterSendingKeepsTheHandOver) {
  const auto trace = nc::CleanTrace();
  auto firstWriteBefore = [&](const char* place) {
    return std::to_string(
        nc::CallsBefore(trace, nc::CallNumber(trace, {place}), {"write 0471.TMP"}) + 1);
  };
  const std::string moved = firstWriteBefore("24000010.SPL\\~KP");
  const std::string received = firstWriteBefore("FILES\\~KP");
  const LogCase cases[] = {
      {"a write fails while sorting", "fail@" + moved + "+/write=29~0471.TMP", 1, WriteError, 0},
      {"a write fails while receiving", "fail@" + received + "+/write=29~0471.TMP", 1, WriteError,
       0},
      {"the disk is full while receiving", "short@" + received + "+/write=0~0471.TMP", 1,
       WriteError, 0},
      {"the close fails", "fail@1/close=29~0471.TMP", 1, "Fehler beim Schließen der LOG-Datei"_cp437, 0},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    kt::RunResult r = RunWithPlan(xp, c.Plan);
    EXPECT_EQ(r.ExitCode, c.Exit) << c.Label << "\n" << r.Screen;
    EXPECT_NE(r.Screen.find(kt::Utf8(c.Message)), std::string::npos) << c.Label << "\n" << r.Screen;
    const std::string log = tree.ReadFile("XP/0471.TMP");
    EXPECT_TRUE(log.size() >= 2 && log.compare(log.size() - 2, 2, "\r\n") == 0) << c.Label;
    // Kept: CrossPoint counts it sent; what was moved lies once.
    auto problems = xp.Check(false);
    EXPECT_TRUE(problems.empty()) << c.Label << ": after the failed run" << Joined(problems);
    ExpectSettled(xp, c.Label);
  }
}

// --- A request that is already in the outbound ---------------------------

// A fault that lasts also fails the take-back's own writes: where the
// append changed the request, the journal then stays (the request as the
// failed append left it), with the exit code saying "taken back", and the
// next run settles it before anything else.
struct RequestCase {
  const char* Plan;
  bool JournalStays;
};

TEST(CutShort, FailedAppendToAWaitingRequestLeavesItAsItWas) {
  const RequestCase cases[] = {
      {"fail@1/write=29~\\09850131.REQ", false}, {"short@1/write=0~\\09850131.REQ", false},
      {"short@1/write=7~\\09850131.REQ", false}, {"fail@1/close=29~\\09850131.REQ", false},
      {"fail@1/open=5~\\09850131.REQ", false},   {"fail@1/truncate=29~\\09850131.REQ", false},
      // Every write refused: the request never changed, there is nothing to
      // undo, and no write is needed for it.
      {"fail@1+/write=29~\\09850131.REQ", false}, {"short@1+/write=0~\\09850131.REQ", false},
      // Changed in part, then every write refused: the undo cannot be made,
      // and the journal stays for the next run.
      {"short@1/write=7~\\09850131.REQ;fail@2+/write=29~\\09850131.REQ", true},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    CrossPoint xp(tree);
    nc::SampleNetcall(xp);
    xp.LayOut();
    // McMail's request of last time as a DOS editor leaves it, padded with
    // bytes 26 to its record: the append writes from the first of them and
    // cuts the file at its close.
    xp.Waiting("MCM/OUT/09850131.REQ", "FILES\r\n" + std::string(41, '\x1a'));
    kt::RunResult r = RunWithPlan(xp, c.Plan);
    EXPECT_EQ(r.ExitCode, 2) << c.Plan << "\n" << r.Screen;
    EXPECT_TRUE(HasLine(nc::PhaseLines(tree), "$ HH:MM:SS  Error copying, skipping 09850131.REQ"))
        << c.Plan << testing::PrintToString(nc::PhaseLines(tree));
    auto problems = xp.Check();
    if (c.JournalStays) {
      ASSERT_EQ(problems.size(), 2u) << c.Plan << Joined(problems);
      EXPECT_EQ(problems[0].rfind("the request in the outbound holds \"FILES\\r\\nNODELIS", 0), 0u)
          << c.Plan << Joined(problems);
      EXPECT_EQ(problems[1], "KOPPEL.JRN is left") << c.Plan;
    } else
      EXPECT_TRUE(problems.empty()) << c.Plan << ": after the failed run" << Joined(problems);
    // The next netcall appends it once, over the bytes 26.
    ExpectSettled(xp, c.Plan);
    EXPECT_EQ(tree.ReadFile("MCM/OUT/09850131.REQ"), "FILES\r\nNODELIST\r\nFILES\r\n") << c.Plan;
  }
}

}  // namespace
