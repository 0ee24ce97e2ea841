// A dead run's journal is checked before any of it is used: a record whose
// lengths do not agree, whose temporary is no temporary, or that names a
// file outside the run's directories leaves the whole journal unused and
// kept, with the record and the reason named; one that agrees is settled.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "gateway/journal/journal.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "support/journal.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using kt::JournalBlock;
namespace K = kt::JournalKind;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file under root by its path, with its bytes.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[e.path().string()] = Read(e.path().string());
  return files;
}

struct Opened {
  int Start;  // JournalStart
  std::string Refusal;
};

// OpenJournal in a child process, in CrossPoint's directory dir.
Opened OpenInChild(const std::string& dir) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(99);
    HostScreenReset();
    ConsoleInit();
    const int start = static_cast<int>(OpenJournal());
    const StrRef why = JournalRefusal();
    (void)!write(out[1], why.Ptr, why.Len);
    _exit(start);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

class JournalCheckTest : public ::testing::Test {
 protected:
  // CrossPoint's directory XP, the run's directories beside it, and a
  // directory of someone else's.
  void SetUp() override {
    Scratch.Make();
    Root = Scratch.Root;
    LayOut();
  }
  void LayOut() {
    Write(Path("OUT/09850131.FLO"), Flow);
    Write(Path("OUT/0000000A.PKT"), std::string(300, 'a'));
    Write(Path("FILES/PAPER.TXT"), "paper");
    Write(Path("IN/0000000C.PKT"), std::string(70, 'c'));
    Write(Path("XP/BOX.SPL/0000000C.PKT"), std::string(70, 'c'));
    Write(Path("XP/BOX.SPL/~KP00004.$$$"), "half");
    Write(Path("XP/KOPPEL.INI"), "[Koppel]\r\n");
    Write(Path("OTHER/A.TXT"), "someone else's");
    fs::create_directories(Path("SPOOL"));
  }
  void Again() {
    for (const auto& e : fs::directory_iterator(Root)) fs::remove_all(e.path());
    LayOut();
  }
  Opened Open() { return OpenInChild(Path("XP")); }
  std::string Path(const std::string& rel) const { return Root + "/" + rel; }
  // The run's directories as a run lists them: host paths here.
  std::map<uint16_t, JournalBlock> Head() const {
    return kt::JournalHead(Path("OUT"), Path("FILES"), Path("SPOOL"), Path("IN"));
  }
  JournalBlock Copy(const std::string& temp, const std::string& target, int32_t size) const {
    return kt::CopyBlock(Path("XP.PKT"), temp, target, size);
  }
  JournalBlock Append(const std::string& file, int32_t size, int32_t cut, int32_t after,
                      const std::string& tail) const {
    return kt::AppendBlock(file, size, cut, after, tail);
  }
  const std::string Flow = "^C:\\OUT\\OLD.PKT\r\n" + std::string(40, 'f') + "\r\n";
  kt::ScratchDir Scratch;
  std::string Root;
};

TEST_F(JournalCheckTest, ARecordThatFailsLeavesTheWholeJournalUnused) {
  const int32_t flow = static_cast<int32_t>(Flow.size());
  struct Case {
    const char* Name;
    JournalBlock Record;
    std::string Why;  // after "KOPPEL.JRN: record 4 "
  } cases[] = {
      {"a temporary up and out", Copy("..\\OTHER\\A.TXT", Path("OUT/0000000B.PKT"), 5),
       "names ..\\OTHER\\A.TXT outside the run's directories"},
      {"a temporary by an absolute path outside", Copy(Path("OTHER/A.TXT"), Path("OUT/B.PKT"), 5),
       "names " + Path("OTHER/A.TXT") + " outside the run's directories"},
      {"the configuration as a temporary", Copy("KOPPEL.INI", Path("OUT/0000000B.PKT"), 5),
       "names KOPPEL.INI as a temporary, not by a temporary's name"},
      {"a temporary in the outbound by another name", Copy(Path("OUT/0000000A.PKT"), Path("OUT/B.PKT"), 5),
       "names " + Path("OUT/0000000A.PKT") + " as a temporary, not by a temporary's name"},
      {"a copy's target outside", Copy(Path("OUT/~KP00001.$$$"), Path("OTHER/A.TXT"), 14),
       "names " + Path("OTHER/A.TXT") + " outside the run's directories"},
      {"a target by a pattern", Copy(Path("OUT/~KP00001.$$$"), Path("OUT/*.PKT"), 300),
       "names " + Path("OUT/*.PKT") + " with a wildcard"},
      {"a target that is a directory", Copy(Path("OUT/~KP00001.$$$"), Path("OUT/.."), 300),
       "names " + Path("OUT/..") + " where no file's name is"},
      {"a copy of a negative size", Copy(Path("OUT/~KP00001.$$$"), Path("OUT/0000000A.PKT"), -300),
       "has lengths that do not agree"},
      {"an append cut before its kept tail", Append(Path("OUT/09850131.FLO"), flow, flow - 20, flow + 9, Flow.substr(Flow.size() - 10)),
       "has lengths that do not agree"},
      {"an append cut after the old end", Append(Path("OUT/09850131.FLO"), flow - 10, flow, flow + 9, ""),
       "has lengths that do not agree"},
      {"an append ending before its cut", Append(Path("OUT/09850131.FLO"), flow, flow, flow - 1, ""),
       "has lengths that do not agree"},
      {"an append keeping more than the old length", Append(Path("OUT/09850131.FLO"), 5, 0, 9, Flow.substr(0, 10)),
       "has lengths that do not agree"},
      {"a truncate of a file outside", Append(Path("OTHER/A.TXT"), 3, 3, 20, ""),
       "names " + Path("OTHER/A.TXT") + " outside the run's directories"},
      // CrossPoint's directory holds the run's temporaries, nothing else.
      {"the configuration cut", Append("KOPPEL.INI", 3, 3, 20, ""),
       "names KOPPEL.INI outside the run's directories"},
      {"a rename outside", [&] {
         JournalBlock b;
         b.Kind = K::Rename;
         b.Size = 14;
         b.A = Path("OTHER/B.TXT");
         b.B = Path("OTHER/A.TXT");
         return b;
       }(), "names " + Path("OTHER/B.TXT") + " outside the run's directories"},
      {"a busy flag's temporary by another name", [&] {
         JournalBlock b;
         b.Kind = K::BusyFlag;
         b.A = Path("OUT/09850131.BSY");
         b.B = Path("OUT/09850131.FLO");
         b.Content = "koppel pid 1 run 0\r\n";
         return b;
       }(), "names " + Path("OUT/09850131.FLO") + " as a temporary, not by a temporary's name"},
      {"a tail longer than its field", [&] {
         JournalBlock b = Append(Path("OUT/09850131.FLO"), flow, flow, flow + 9, "");
         b.TailLen = 129;
         return b;
       }(), "has a length beyond its field"},
      {"a content longer than its field", [&] {
         JournalBlock b = Append(Path("OUT/09850131.FLO"), flow, flow, flow + 9, "");
         b.ContentLen = 97;
         return b;
       }(), "has a length beyond its field"},
      {"a path longer than its field", [&] {
         JournalBlock b = Copy(Path("OUT/~KP00001.$$$"), Path("OUT/0000000A.PKT"), 300);
         b.PathLen[2] = 80;
         return b;
       }(), "has a length beyond its field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Again();
    // A record that agrees first: not used either.
    auto blocks = Head();
    blocks[3] = Copy(Path("OUT/~KP00001.$$$"), Path("OUT/0000000A.PKT"), 300);
    blocks[4] = c.Record;
    const std::string journal = kt::JournalBytes(0x1234, blocks);
    Write(Path("XP/KOPPEL.JRN"), journal);
    const auto before = Files(Root);
    const Opened opened = Open();
    EXPECT_EQ(opened.Start, static_cast<int>(JournalStart::NotRecovered));
    EXPECT_EQ(opened.Refusal, "KOPPEL.JRN: record 4 " + c.Why);
    EXPECT_EQ(Files(Root), before);
    EXPECT_EQ(Read(Path("XP/KOPPEL.JRN")), journal);
  }
}

TEST_F(JournalCheckTest, AHeaderOrDirectoriesBlockBeyondItsFieldsIsRefused) {
  for (uint16_t slot : {0, 1}) {
    SCOPED_TRACE(slot);
    auto blocks = Head();
    blocks[slot].PathLen[1] = 200;
    Write(Path("XP/KOPPEL.JRN"), kt::JournalBytes(7, blocks));
    const Opened opened = Open();
    EXPECT_EQ(opened.Start, static_cast<int>(JournalStart::NotRecovered));
    EXPECT_EQ(opened.Refusal, "KOPPEL.JRN: record " + std::to_string(slot) + " has a length beyond its field");
  }
}

// What agrees is settled as before: in a listed directory, given relative
// or with "." and ".." that stay inside, in other case, in a spool below
// CrossPoint's directory, and a move of a journal without the directories'
// block whose source lies in an inbound it does not list.
TEST_F(JournalCheckTest, RecordsThatAgreeAreSettled) {
  struct Case {
    const char* Name;
    std::map<uint16_t, JournalBlock> Blocks;
    std::string Gone;  // the file the settling removed
  };
  auto head = Head();
  auto relative = kt::JournalHead("..\\out\\", "", "");
  auto legacy = head;
  JournalBlock move;
  move.Kind = K::MoveCopy;
  move.Size = 70;
  move.A = Path("IN/0000000C.PKT");
  move.B = "BOX.SPL\\~KP00004.$$$";
  move.C = "box.spl\\0000000C.PKT";
  move.D = "";
  legacy[1] = move;
  auto withMove = head;
  withMove[3] = Copy(Path("OUT/./../OUT/~KP00001.$$$"), "..\\OUT\\0000000A.PKT", 300);
  Case cases[] = {
      {"a copy by host paths", [&] {
         auto b = head;
         b[3] = Copy(Path("OUT/~KP00001.$$$"), Path("OUT/0000000A.PKT"), 300);
         return b;
       }(), "OUT/0000000A.PKT"},
      {"a copy by relative paths in other case", [&] {
         auto b = relative;
         b[3] = Copy("..\\Out\\~KP00001.$$$", "..\\OUT\\0000000a.pkt", 300);
         return b;
       }(), "OUT/0000000A.PKT"},
      {"a copy by a path through . and ..", withMove, "OUT/0000000A.PKT"},
      {"a move of a journal written before", legacy, "IN/0000000C.PKT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(Path("XP/KOPPEL.JRN"), kt::JournalBytes(99, c.Blocks));
    const Opened opened = Open();
    EXPECT_EQ(opened.Start, static_cast<int>(JournalStart::Ready));
    EXPECT_EQ(opened.Refusal, "");
    EXPECT_FALSE(fs::exists(Path(c.Gone)));
    if (c.Gone == "IN/0000000C.PKT") {
      EXPECT_FALSE(fs::exists(Path("XP/BOX.SPL/~KP00004.$$$")));
    }
    EXPECT_EQ(fs::file_size(Path("XP/KOPPEL.JRN")), 0u);
    Again();
  }
}

}  // namespace
