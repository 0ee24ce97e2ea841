// Buffered text files on real files: line ends, byte 26, long lines,
// appending, standard output and writes that fail only when flushed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/textfile.h"
#include "support/scratch_dir.h"

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.Make(false);
    dir_ = scratch_.Root;
    HostScreenReset();
    HostKeysAtEnd(true);
  }
  void TearDown() override {
    scratch_.Remove();
    HostScreenReset();
  }

  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Put(const char* name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Get(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  off_t SizeOf(const char* name) const {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::vector<std::string> ReadAll(const char* name) const {
    TextFile f{};
    std::vector<std::string> lines;
    std::string path = Path(name);
    EXPECT_EQ(TextOpenRead(f, StrRef(path.c_str())), 0);
    Str255 line;
    for (int guard = 0; !TextEof(f) && guard < 1000; ++guard) {
      EXPECT_EQ(TextReadLine(f, line), 0);
      lines.emplace_back(line.CStr(), line.Length());
    }
    EXPECT_EQ(TextClose(f), 0);
    return lines;
  }

  kt::ScratchDir scratch_;
  std::string dir_;
};

using Lines = std::vector<std::string>;

TEST_F(TextFileTest, ReadsLinesEndingInCrLfOrCrOrLfUpToByte26) {
  const std::string x127(127, 'x');
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
      {"last line without end", {"last line without end"}},
      {"", {}},
      {"\x1a", {}},
      {"a\r\nmid\x1a" "dle\r\nafter\r\n", {"a", "mid"}},
      {"a\r\n\x1a\r\nafter", {"a"}},
      {x127 + "\r\ny", {x127, "y"}},  // CR and LF in two buffers
      {x127 + "\r", {x127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    Put("IN.TXT", c.bytes);
    EXPECT_EQ(ReadAll("IN.TXT"), c.lines);
  }
}

TEST_F(TextFileTest, LongLineGivesItsFirst255AndSkipsTheRest) {
  std::string head;
  for (int i = 0; i < 300; ++i) head.push_back(static_cast<char>('a' + i % 26));
  Put("LONG.TXT", head + "\r\nnext\r\n");
  Lines lines = ReadAll("LONG.TXT");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], head.substr(0, 255));
  EXPECT_EQ(lines[1], "next");
}

TEST_F(TextFileTest, EofIsSeenBeforeTheLastLineEndIsRead) {
  Put("E.TXT", "one\r\ntwo");
  TextFile f{};
  std::string path = Path("E.TXT");
  ASSERT_EQ(TextOpenRead(f, StrRef(path.c_str())), 0);
  Str255 line;
  EXPECT_FALSE(TextEof(f));
  EXPECT_EQ(TextReadLine(f, line), 0);
  EXPECT_FALSE(TextEof(f));
  EXPECT_EQ(TextReadLine(f, line), 0);
  EXPECT_TRUE(line == "two");
  EXPECT_TRUE(TextEof(f));
  EXPECT_EQ(TextReadLine(f, line), 0);  // past the end: an empty line
  EXPECT_TRUE(line.Empty());
  EXPECT_EQ(TextClose(f), 0);
}

TEST_F(TextFileTest, WritesCrLfThroughA128ByteBuffer) {
  TextFile f{};
  std::string path = Path("OUT.TXT");
  ASSERT_EQ(TextCreate(f, StrRef(path.c_str())), 0);
  EXPECT_EQ(TextWrite(f, StrRef(std::string(125, 'a').c_str())), 0);
  EXPECT_EQ(TextWriteLine(f, "b"), 0);  // 128 bytes: the buffer goes out
  EXPECT_EQ(SizeOf("OUT.TXT"), 128);
  EXPECT_EQ(TextWriteLine(f, "tail"), 0);
  EXPECT_EQ(SizeOf("OUT.TXT"), 128);  // still in the buffer
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(Get("OUT.TXT"), std::string(125, 'a') + "b\r\ntail\r\n");
  EXPECT_FALSE(TextIsOpen(f));
}

TEST_F(TextFileTest, CreateEmptiesAnExistingFile) {
  Put("OLD.TXT", "old contents\r\n");
  TextFile f{};
  std::string path = Path("OLD.TXT");
  ASSERT_EQ(TextCreate(f, StrRef(path.c_str())), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(SizeOf("OLD.TXT"), 0);
}

TEST_F(TextFileTest, AppendCutsAtTheFirstByte26InTheLast128Bytes) {
  const std::string a10(10, 'a');
  const std::string b200(200, 'b');
  struct Case {
    std::string before;
    std::string after;
  } cases[] = {
      {"abc\x1a", "abcN\r\n"},
      {"abc", "abcN\r\n"},
      {"", "N\r\n"},
      {"\x1a", "N\r\n"},
      {"ab\x1a" "cd\x1a", "abN\r\n"},  // a short file is searched whole
      // A byte 26 before the last 128 bytes stays.
      {a10 + "\x1a" + b200, a10 + "\x1a" + b200 + "N\r\n"},
      // Two in the last 128 bytes: cut at the first of them.
      {b200 + "\x1a" "cc\x1a", b200 + "N\r\n"},
      // Exactly at the first of the last 128 bytes.
      {a10 + "\x1a" + std::string(127, 'c'), a10 + "N\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before.size());
    Put("APP.TXT", c.before);
    TextFile f{};
    std::string path = Path("APP.TXT");
    ASSERT_EQ(TextAppend(f, StrRef(path.c_str())), 0);
    EXPECT_EQ(TextWriteLine(f, "N"), 0);
    EXPECT_EQ(TextClose(f), 0);
    EXPECT_EQ(Get("APP.TXT"), c.after);
  }
}

TEST_F(TextFileTest, AppendWithoutWritingCutsTheMarkOnly) {
  Put("M.TXT", "line\r\n\x1a");
  TextFile f{};
  std::string path = Path("M.TXT");
  ASSERT_EQ(TextAppend(f, StrRef(path.c_str())), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(Get("M.TXT"), "line\r\n");
}

TEST_F(TextFileTest, OpenErrorsAreReported) {
  TextFile f{};
  std::string missing = Path("NOPE.TXT");
  EXPECT_EQ(TextOpenRead(f, StrRef(missing.c_str())), 2);
  EXPECT_FALSE(TextIsOpen(f));
  EXPECT_EQ(TextAppend(f, StrRef(missing.c_str())), 2);
  std::string noDir = Path("NODIR/X.TXT");
  EXPECT_EQ(TextCreate(f, StrRef(noDir.c_str())), 3);
  EXPECT_FALSE(TextIsOpen(f));
}

TEST_F(TextFileTest, WrongModesGiveTheRuntimesCodes) {
  TextFile f{};
  Str255 line;
  EXPECT_EQ(TextReadLine(f, line), 103);
  EXPECT_EQ(TextWriteLine(f, "x"), 103);
  EXPECT_EQ(TextClose(f), 103);
  Put("R.TXT", "x\r\n");
  std::string path = Path("R.TXT");
  ASSERT_EQ(TextOpenRead(f, StrRef(path.c_str())), 0);
  EXPECT_EQ(TextWriteLine(f, "y"), 105);
  EXPECT_EQ(TextClose(f), 0);
  ASSERT_EQ(TextCreate(f, StrRef(path.c_str())), 0);
  EXPECT_EQ(TextReadLine(f, line), 104);
  EXPECT_EQ(TextClose(f), 0);
}

TEST_F(TextFileTest, WriteThatFailsOnlyAtCloseIsReportedThere) {
  TextFile f{};
  ASSERT_EQ(TextCreate(f, "/dev/full"), 0);
  EXPECT_EQ(TextWriteLine(f, "fits in the buffer"), 0);
  EXPECT_EQ(TextClose(f), 101);
  EXPECT_FALSE(TextIsOpen(f));
}

TEST_F(TextFileTest, WriteThatFillsTheBufferFailsAtOnce) {
  TextFile f{};
  ASSERT_EQ(TextCreate(f, "/dev/full"), 0);
  EXPECT_EQ(TextWrite(f, StrRef(std::string(200, 'z').c_str())), 101);
  EXPECT_EQ(TextClose(f), 0);  // what failed is not written again
}

TEST_F(TextFileTest, FlushReportsTheFailure) {
  TextFile f{};
  ASSERT_EQ(TextCreate(f, "/dev/full"), 0);
  EXPECT_EQ(TextWriteLine(f, "x"), 0);
  EXPECT_EQ(TextFlush(f), 101);
  EXPECT_EQ(TextClose(f), 0);
}

// Standard output redirected to a pipe while the test runs.
class StdOutCapture {
 public:
  StdOutCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds_[1], STDOUT_FILENO);
  }
  ~StdOutCapture() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Take() {
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n = read(fds_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, n) : std::string();
  }

 private:
  int fds_[2];
  int saved_;
};

TEST_F(TextFileTest, EmptyNameWritesToStandardOutputAndLeavesItOpen) {
  StdOutCapture out;
  HostStdOutIsScreen(0);
  TextFile f{};
  ASSERT_EQ(TextCreate(f, ""), 0);
  EXPECT_EQ(TextWriteLine(f, "first"), 0);
  EXPECT_EQ(out.Take(), "first\r\n");  // not held back in the buffer
  EXPECT_EQ(TextWrite(f, "second"), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(out.Take(), "second");
  EXPECT_EQ(write(STDOUT_FILENO, "still", 5), 5);
  EXPECT_EQ(out.Take(), "still");
}

TEST_F(TextFileTest, EmptyNameOnTheScreenWritesAtTheCursor) {
  HostStdOutIsScreen(1);
  ConsoleInit();
  Window(9, 10, 70, 16);
  GotoXY(3, 2);
  TextFile f{};
  ASSERT_EQ(TextAppend(f, ""), 0);
  EXPECT_EQ(TextWriteLine(f, "log line"), 0);
  EXPECT_EQ(TextWriteLine(f, "next"), 0);
  EXPECT_EQ(TextClose(f), 0);
  EXPECT_EQ(HostScreenText(11, 11, 8), "log line");
  EXPECT_EQ(HostScreenText(9, 12, 4), "next");
  EXPECT_EQ(WhereY(), 4);
}

}  // namespace
