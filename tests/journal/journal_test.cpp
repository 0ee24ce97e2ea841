// The hand-over's journal: appends undone where the file is still as they
// left it, a dead run's changes settled by the next one, the run's own end
// keeping or taking back what it handed over, and one run at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gateway/fileops/fileops.h"
#include "gateway/journal/journal.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/runtime.h"
#include "platform/textfile.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names under dir (recursively) that a copy's temporary would have.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind("~KP", 0) == 0) found.push_back(e.path().string());
  return found;
}

// Runs body in a child process in the scratch directory and returns its
// exit status (body's result, or the code the run ended with).
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    HostScreenReset();
    ConsoleInit();
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch.Make();
    Root = Scratch.Root;
  }
  std::string Path(const std::string& rel) const { return Root + "/" + rel; }
  kt::ScratchDir Scratch;
  std::string Root;
};

// --- Undoing an append ---------------------------------------------------------

struct UndoCase {
  const char* Name;
  bool Existed;
  std::string Before;  // the file before the append ("" and !Existed: none)
  std::string Now;     // what the file holds when the undo comes; "-": gone
  std::string After;   // what it holds afterwards; "-": gone
};

// The check sum is CRC-32 (IEEE 802.3, reflected), so that journals of
// earlier runs, native or DOS, still read: the standard check value, and
// the same sums as one bit at a time, for every length and split in two.
TEST(JournalCheckSum, IsCrc32OfEveryLengthAndSplit) {
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  auto bitwise = [](uint32_t crc, const std::string& s) {
    crc = ~crc;
    for (unsigned char c : s) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  std::string bytes;
  for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) ^ (i >> 3)));
  for (size_t n = 0; n <= bytes.size(); n += 37) {
    const std::string s = bytes.substr(0, n);
    EXPECT_EQ(Crc32(0, s.data(), static_cast<uint16_t>(n)), bitwise(0, s)) << n;
    const size_t half = n / 3;
    uint32_t first = Crc32(0, s.data(), static_cast<uint16_t>(half));
    EXPECT_EQ(Crc32(first, s.data() + half, static_cast<uint16_t>(n - half)), bitwise(0, s)) << n;
  }
}

TEST_F(JournalTest, AppendIsUndoneOnlyWhereTheFileIsAsItLeftIt) {
  const std::string line = "^C:\\OUT\\0000000B.PKT\r\n";
  const std::string old = "^C:\\OUT\\0000000A.PKT\r\n";
  // Written by a DOS program: an end-of-file mark, and bytes after it.
  const std::string marked = old + "\x1A" + "left over";
  const size_t cut = old.size();
  const std::string longTail = "x\r\n\x1A" + std::string(40, 'j');
  const std::string shortLine = "AB\r\n";
  const UndoCase cases[] = {
      {"never written", true, marked, marked, marked},
      {"written over the old end in part", true, marked,
       old + line.substr(0, 4) + marked.substr(cut + 4), marked},
      {"grown in part", true, marked, old + line.substr(0, 15), marked},
      {"whole", true, marked, old + line, marked},
      {"whole and cut at its close", true, longTail, "x\r\n" + shortLine, longTail},
      {"taken by the mailer meanwhile", true, marked, old + "~" + line.substr(1),
       old + "~" + line.substr(1)},
      {"changed before the cut", true, marked, "~" + old.substr(1) + line,
       "~" + old.substr(1) + line},
      {"removed meanwhile", true, marked, "-", "-"},
      {"created, in part", false, "", line.substr(0, 7), "-"},
      {"created, whole", false, "", line, "-"},
      {"created, then other text", false, "", "something else\r\n", "something else\r\n"},
  };
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = Path("FLOW.CLO");
    std::error_code ec;
    fs::remove(name, ec);
    AppendPoint at{};
    if (c.Existed) {
      Write(name, c.Before);
      TextFile f;
      ASSERT_EQ(TextAppendOpen(f, name.c_str(), at), 0);
      TextAppendCancel(f);
    }
    const std::string content = c.Name == std::string("whole and cut at its close") ? shortLine : line;
    if (c.Now == "-")
      fs::remove(name, ec);
    else
      Write(name, c.Now);
    uint32_t crc = Crc32(0, content.data(), static_cast<uint16_t>(content.size()));
    EXPECT_TRUE(UndoAppend(name.c_str(), c.Existed, at,
                           StrRef(content.data(), static_cast<uint16_t>(content.size())),
                           static_cast<int32_t>(content.size()), crc));
    if (c.After == "-")
      EXPECT_FALSE(fs::exists(name));
    else
      EXPECT_EQ(Read(name), c.After);
  }
}

TEST_F(JournalTest, LongAppendIsKnownByItsLengthAndCheckSum) {
  // More than the journal keeps of an append: the rest is checked as a whole.
  std::string added;
  for (int i = 0; i < 20; ++i) added += "FILE" + std::to_string(i) + ".ZIP\r\n";
  ASSERT_GT(added.size(), 150u);
  const std::string before = "OLD.ZIP\r\n";
  const std::string name = Path("A.REQ");
  struct Case {
    const char* Name;
    std::string Now, After;
  } cases[] = {
      {"whole", before + added, before},
      {"whole but changed at its end", before + added.substr(0, added.size() - 3) + "XY\n",
       before + added.substr(0, added.size() - 3) + "XY\n"},
      {"in part", before + added.substr(0, 120), before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(name, before);
    AppendPoint at{};
    TextFile f;
    ASSERT_EQ(TextAppendOpen(f, name.c_str(), at), 0);
    TextAppendCancel(f);
    Write(name, c.Now);
    uint32_t crc = Crc32(0, added.data(), static_cast<uint16_t>(added.size()));
    EXPECT_TRUE(UndoAppend(name.c_str(), true, at, StrRef(added.data(), static_cast<uint16_t>(added.size())),
                           static_cast<int32_t>(added.size()), crc));
    EXPECT_EQ(Read(name), c.After);
  }
}

// --- Exit codes -------------------------------------------------------------------

TEST_F(JournalTest, ExitCodeTellsCrossPointHowFarTheHandOverGot) {
  struct Case {
    const char* Name;
    int Stage;  // 0 not started, 1 sending, 2 sent
    bool Skipped;
    uint8_t Asked, Told;
  } cases[] = {
      {"configuration error", 0, false, 9, 9},
      {"fatal error while sending", 1, false, 3, 3},
      {"log full while sending", 1, false, 255, 255},
      {"run-time error 1 while sending", 1, false, 1, 2},
      {"normal end", 2, false, 0, 0},
      {"receive error", 2, false, 12, 1},
      {"log full while receiving", 2, false, 255, 1},
      {"run-time error while sorting", 2, false, 100, 1},
      {"break while receiving", 2, false, 5, 1},
      {"skipped entry", 2, true, 0, 2},
      {"skipped entry, then a receive error", 2, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int told = InChild([&] {
      if (c.Stage >= 1) BeginSending();
      if (c.Stage >= 2) EndSending();
      if (c.Skipped) NoteEntrySkipped();
      return static_cast<int>(HandOverExitCode(c.Asked));
    });
    EXPECT_EQ(told, c.Told);
  }
}

// --- Recovery and the run's end ----------------------------------------------

// A hand-over in the middle: a packet copied into the outbound, a lower
// flow file taken over and two lines appended to it, a request merged, and a
// move into a spool directory whose source is still there.
class HandOverTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    Write(Path("XP/0000000A.PKT"), std::string(3000, 'p'));
    Write(Path("XP/00F00005.REQ"), "NODELIST\r\n");
    Write(Path("OUT/00F00005.FLO"), FlowBefore);
    Write(Path("OUT/00F00005.REQ"), "FILES\r\n\x1A");
    Write(Path("IN/0000000C.PKT"), std::string(5000, 'i'));
    fs::create_directories(Path("SPOOL"));
  }
  // The changes, made as the phases make them; false when one failed.
  bool HandOver() {
    ListDirectories();
    BeginSending();
    if (!RecordRename(Path("OUT/00F00005.FLO").c_str(), Path("OUT/00F00005.CLO").c_str()) ||
        !RenameFile(Path("OUT/00F00005.FLO").c_str(), Path("OUT/00F00005.CLO").c_str()))
      return false;
    PathText placed;
    if (!CopyFile(Path("XP/0000000A.PKT").c_str(), Path("OUT/0000000A.PKT").c_str(),
                  CopyKind::HandOver, NameForm::Packet, &placed))
      return false;
    if (!AppendFlowLine(Path("OUT/00F00005.CLO").c_str(), "^C:\\OUT\\0000000A.PKT")) return false;
    if (!AppendTextFile(Path("XP/00F00005.REQ").c_str(), Path("OUT/00F00005.REQ").c_str()))
      return false;
    if (!AppendFlowLine(Path("OUT/00F00005.CLO").c_str(), "C:\\XP\\00F00005.REQ")) return false;
    EndSending();
    // The copy of a move, its source not yet removed.
    return CopyFile(Path("IN/0000000C.PKT").c_str(), Path("SPOOL/0000000C.PKT").c_str(),
                    CopyKind::Move, NameForm::Packet, &placed);
  }
  // As the run lists them before its first record.
  void ListDirectories() {
    JournalDirectory(JournalDir::Outbound, Path("OUT").c_str());
    JournalDirectory(JournalDir::MailPath, Path("SPOOL").c_str());
    JournalDirectory(JournalDir::Inbound, Path("IN").c_str());
  }
  void ExpectTakenBack() {
    EXPECT_FALSE(fs::exists(Path("OUT/0000000A.PKT")));
    EXPECT_FALSE(fs::exists(Path("OUT/00F00005.CLO")));
    EXPECT_EQ(Read(Path("OUT/00F00005.FLO")), FlowBefore);
    EXPECT_EQ(Read(Path("OUT/00F00005.REQ")), "FILES\r\n\x1A");
    EXPECT_EQ(Read(Path("XP/0000000A.PKT")), std::string(3000, 'p'));
  }
  void ExpectMoveCompleted() {
    EXPECT_FALSE(fs::exists(Path("IN/0000000C.PKT")));
    EXPECT_EQ(Read(Path("SPOOL/0000000C.PKT")), std::string(5000, 'i'));
  }
  const std::string FlowBefore = "^C:\\OUT\\OLD.PKT\r\n\x1A";
};

TEST_F(HandOverTest, NextRunTakesBackWhatADeadRunHandedOver) {
  // The first run dies without any end: no exit procedure runs.
  ASSERT_EQ(InChild([&] {
              if (OpenJournal() != JournalStart::Ready) return 10;
              return HandOver() ? 0 : 11;
            }),
            0);
  EXPECT_TRUE(fs::exists(Path("OUT/0000000A.PKT")));
  EXPECT_TRUE(fs::exists(Path("IN/0000000C.PKT")));
  EXPECT_GT(fs::file_size(Path("KOPPEL.JRN")), 0u);
  // The next run settles it before anything else.
  ASSERT_EQ(InChild([] { return OpenJournal() == JournalStart::Ready ? 0 : 1; }), 0);
  ExpectTakenBack();
  ExpectMoveCompleted();
  EXPECT_EQ(Temporaries(Root), std::vector<std::string>{});
  EXPECT_EQ(fs::file_size(Path("KOPPEL.JRN")), 0u);
}

TEST_F(HandOverTest, RunsOwnEndKeepsOrTakesBack) {
  struct Case {
    const char* Name;
    std::function<void()> End;
    int Exit;
    bool Kept;
  } cases[] = {
      {"normal end", [] { Halt(0); }, 0, true},
      {"receive error", [] { Halt(12); }, 1, true},
      {"entry skipped", [] { NoteEntrySkipped(); Halt(2); }, 2, false},
      {"fatal error before the end of sending", [] { BeginSending(); Halt(3); }, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Scratch.Remove();
    SetUp();
    int exit = InChild([&] {
      if (OpenJournal() != JournalStart::Ready) return 10;
      if (!HandOver()) return 11;
      c.End();
      return 12;
    });
    EXPECT_EQ(exit, c.Exit);
    if (c.Kept) {
      EXPECT_EQ(Read(Path("OUT/0000000A.PKT")), std::string(3000, 'p'));
      EXPECT_EQ(Read(Path("OUT/00F00005.CLO")),
                "^C:\\OUT\\OLD.PKT\r\n^C:\\OUT\\0000000A.PKT\r\nC:\\XP\\00F00005.REQ\r\n");
    } else {
      ExpectTakenBack();
    }
    // A move is never taken back: it is completed.
    ExpectMoveCompleted();
    EXPECT_EQ(Temporaries(Root), std::vector<std::string>{});
    // Settled, the journal is gone.
    EXPECT_FALSE(fs::exists(Path("KOPPEL.JRN")));
  }
}

TEST_F(JournalTest, OnlyOneRunAtATime) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    char c = OpenJournal() == JournalStart::Ready ? 'r' : 'x';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  EXPECT_EQ(InChild([] { return static_cast<int>(OpenJournal()); }),
            static_cast<int>(JournalStart::Busy));
  (void)!write(done[1], "g", 1);
  waitpid(holder, nullptr, 0);
  // Once the holder is gone the journal is free again.
  EXPECT_EQ(InChild([] { return static_cast<int>(OpenJournal()); }),
            static_cast<int>(JournalStart::Ready));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(HandOverTest, RecoveryThatCannotFinishKeepsTheJournal) {
  ASSERT_EQ(InChild([&] { return OpenJournal() == JournalStart::Ready && HandOver() ? 0 : 1; }), 0);
  const std::string journal = Read(Path("KOPPEL.JRN"));
  // The copy in the outbound cannot be removed.
  if (std::system(("chattr +a '" + Path("OUT") + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot make a directory append-only here";
  int result = InChild([] { return static_cast<int>(OpenJournal()); });
  std::system(("chattr -a '" + Path("OUT") + "'").c_str());
  EXPECT_EQ(result, static_cast<int>(JournalStart::NotRecovered));
  EXPECT_EQ(Read(Path("KOPPEL.JRN")), journal);
  // Once the outbound lets go, the next run finishes it.
  EXPECT_EQ(InChild([] { return static_cast<int>(OpenJournal()); }),
            static_cast<int>(JournalStart::Ready));
  ExpectTakenBack();
  ExpectMoveCompleted();
}

}  // namespace
