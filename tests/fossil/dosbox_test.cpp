// ATTRAPPE.COM under a real DOS (DOSBox, run headless by
// tools/dosbox-run.sh): loading, refusing to load, the memory it keeps,
// and every function number's reply checked against the portable table.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fossil/reply.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ReadLines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Addresses in ATTRAPPE.COM, from the symbol list the build writes.
uint16_t Symbol(const std::string& name) {
  std::ifstream in(fs::path(ATTRAPPE_DOS_DIR) / "attrappe_com.sym");
  std::string value, kind, sym;
  while (in >> value >> kind >> sym)
    if (sym == name) return static_cast<uint16_t>(std::stoul(value, nullptr, 16));
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

std::vector<uint16_t> Words(const std::string& line, size_t skip) {
  std::istringstream in(line);
  std::string w;
  std::vector<uint16_t> v;
  for (size_t i = 0; in >> w; ++i)
    if (i >= skip) v.push_back(static_cast<uint16_t>(std::stoul(w, nullptr, 16)));
  return v;
}

// A DOS session: a short temporary folder as drive C: with the programs,
// a batch file run to its end.
class DosSession {
 public:
  DosSession() {
    char tmpl[] = "/tmp/kpXXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* name : {"ATTRAPPE.COM", "PROBE.COM", "STANDIN.COM"})
      fs::copy_file(fs::path(ATTRAPPE_DOS_DIR) / name, dir_ / name);
  }
  ~DosSession() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove(dir_.string() + ".log", ec);
  }

  // Runs the batch lines; "RUN <name> <program>" runs the program with its
  // output in <name>.TXT and its exit code kept in <name>.RC.
  enum Outcome { Ran, NoDosBox, Failed };
  Outcome Run(const std::vector<std::string>& lines) {
    std::ofstream bat(dir_ / "RUN.BAT", std::ios::binary);
    bat << "@echo off\r\n";
    for (const std::string& l : lines) {
      if (l.rfind("RUN ", 0) == 0) {
        std::string rest = l.substr(4);
        std::string name = rest.substr(0, rest.find(' '));
        std::string program = rest.substr(rest.find(' ') + 1);
        bat << program << " > " << name << ".TXT\r\n";
        // "if errorlevel n" holds for n and above: one line per step.
        bat << "echo CODE > " << name << ".RC\r\n";
        for (int n = 1; n <= 3; ++n) bat << "if errorlevel " << n << " echo " << n << " >> " << name << ".RC\r\n";
      } else {
        bat << l << "\r\n";
      }
    }
    bat << "echo END > DONE.TXT\r\n";
    bat.close();
    std::string cmd = std::string("'") + DOSBOX_RUN + "' '" + dir_.string() + "' RUN.BAT 120";
    int status = std::system(cmd.c_str());
    int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (rc == 77) {
      const char* ci = std::getenv("CI");
      if (!ci || std::string(ci) != "true") return NoDosBox;
      ADD_FAILURE() << "DOSBox is not installed, and under CI the DOS tests must run";
      return Failed;
    }
    if (rc != 0) {
      ADD_FAILURE() << "DOSBox failed (status " << rc << "): " << Log();
      return Failed;
    }
    if (!fs::exists(dir_ / "DONE.TXT")) {
      ADD_FAILURE() << "the batch file did not run to its end: " << Log();
      return Failed;
    }
    return Ran;
  }

  std::vector<std::string> Lines(const std::string& name) const { return ReadLines(dir_ / name); }

  // The exit code recorded by a RUN line (3 means 3 or more).
  int ExitCode(const std::string& name) const {
    std::vector<std::string> l = Lines(name + ".RC");
    return l.empty() ? -1 : static_cast<int>(l.size()) - 1;
  }

 private:
  std::string Log() const {
    std::ifstream in(dir_.string() + ".log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Runs a session's batch or leaves the test: skipped without DOSBox.
#define RUN_IN_DOS(session, ...)                                              \
  switch (session.Run(__VA_ARGS__)) {                                         \
    case DosSession::NoDosBox:                                                \
      GTEST_SKIP() << "DOSBox is not installed: the DOS tests are skipped"; \
    case DosSession::Failed:                                                  \
      return;                                                                 \
    case DosSession::Ran:                                                     \
      break;                                                                  \
  }

struct Vec {
  uint16_t Segment = 0, Offset = 0;
  std::vector<uint16_t> Reply04;  // AX BX CX DX SI DI BP DS ES Flags
};

Vec ReadVec(const DosSession& s, const std::string& file) {
  Vec v;
  for (const std::string& l : s.Lines(file)) {
    if (l.rfind("VEC ", 0) == 0) {
      auto w = Words(l, 1);
      v.Segment = w.at(0);
      v.Offset = w.at(1);
    } else if (l.rfind("R04 ", 0) == 0) {
      v.Reply04 = Words(l, 1);
    }
  }
  EXPECT_EQ(v.Reply04.size(), 10u) << file;
  if (v.Reply04.size() != 10) v.Reply04.assign(10, 0);
  return v;
}

struct Block {
  uint16_t Segment, Owner, Paragraphs;
  std::string Name;
};

struct Memory {
  uint16_t LargestFree = 0, Self = 0;
  std::vector<Block> Blocks;
};

Memory ReadMemory(const DosSession& s, const std::string& file) {
  Memory m;
  for (const std::string& l : s.Lines(file)) {
    if (l.rfind("FREE ", 0) == 0) m.LargestFree = Words(l, 1).at(0);
    if (l.rfind("SELF ", 0) == 0) m.Self = Words(l, 1).at(0);
    if (l.rfind("MCB ", 0) == 0) {
      std::istringstream in(l.substr(4));
      std::string seg, owner, size, name;
      in >> seg >> owner >> size >> name;
      m.Blocks.push_back({static_cast<uint16_t>(std::stoul(seg, nullptr, 16)),
                          static_cast<uint16_t>(std::stoul(owner, nullptr, 16)),
                          static_cast<uint16_t>(std::stoul(size, nullptr, 16)), name});
    }
  }
  EXPECT_NE(m.LargestFree, 0) << file;
  return m;
}

const std::vector<std::string> Banner = {"", "ATTRAPPE V1.0", ""};
std::vector<std::string> BannerAnd(const std::string& line) {
  std::vector<std::string> v = Banner;
  v.push_back(line);
  return v;
}

TEST(AttrappeDosTest, LoadsOnceAndRefusesASecondCopy) {
  DosSession s;
  RUN_IN_DOS(s, {"PROBE MEM > MEM0.TXT", "RUN LOAD1 ATTRAPPE", "PROBE MEM > MEM1.TXT",
                 "PROBE VEC > VEC1.TXT", "RUN LOAD2 ATTRAPPE", "PROBE VEC > VEC2.TXT"});

  EXPECT_EQ(s.Lines("LOAD1.TXT"), BannerAnd("ATTRAPPE wurde erfolgreich geladen!"));
  EXPECT_EQ(s.ExitCode("LOAD1"), 0);
  Vec first = ReadVec(s, "VEC1.TXT");
  EXPECT_EQ(first.Offset, Symbol("AttrappeInt14"));
  EXPECT_EQ(first.Reply04[0], 0x1954);
  EXPECT_EQ(first.Reply04[1], 0x051B);
  EXPECT_EQ(first.Reply04[3], 9999);

  EXPECT_EQ(s.Lines("LOAD2.TXT"), BannerAnd("FEHLER: ATTRAPPE befindet sich schon im Speicher"));
  EXPECT_EQ(s.ExitCode("LOAD2"), 1);
  // The first copy still answers.
  Vec second = ReadVec(s, "VEC2.TXT");
  EXPECT_EQ(second.Segment, first.Segment);
  EXPECT_EQ(second.Offset, first.Offset);
  EXPECT_EQ(second.Reply04, first.Reply04);

  // What stays: the block of the resident copy (its prefix is the vector's
  // segment), and nothing else of it: the environment went back.
  Memory before = ReadMemory(s, "MEM0.TXT"), after = ReadMemory(s, "MEM1.TXT");
  const uint16_t psp = first.Segment;
  int blocks = 0;
  uint16_t kept = 0;
  for (const Block& b : after.Blocks) {
    if (b.Owner != psp) continue;
    ++blocks;
    EXPECT_EQ(b.Segment + 1, psp) << "a block of ATTRAPPE other than its program";
    kept = b.Paragraphs;
  }
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(kept, Symbol("__resident_paragraphs"));
  // The largest free block shrinks by the resident block and its header.
  EXPECT_EQ(before.LargestFree - after.LargestFree, kept + 1);
  EXPECT_LE(kept * 16, 5 * 1024);
  std::printf("resident: %u paragraphs (%u bytes); largest free block %u -> %u paragraphs\n",
              kept, kept * 16u, before.LargestFree, after.LargestFree);
  RecordProperty("resident_paragraphs", kept);
}

TEST(AttrappeDosTest, RefusesToLoadBesideAnotherFossilDriver) {
  DosSession s;
  RUN_IN_DOS(s, {"STANDIN", "PROBE VEC > VEC0.TXT", "RUN LOAD ATTRAPPE", "PROBE VEC > VEC1.TXT"});
  EXPECT_EQ(s.Lines("LOAD.TXT"),
            BannerAnd("FEHLER: ein Fossil-Treiber befindet sich schon im Speicher!"));
  EXPECT_EQ(s.ExitCode("LOAD"), 1);
  Vec before = ReadVec(s, "VEC0.TXT"), after = ReadVec(s, "VEC1.TXT");
  EXPECT_EQ(before.Reply04[3], 0x4711);  // the stand-in's own mark
  EXPECT_EQ(after.Segment, before.Segment);
  EXPECT_EQ(after.Offset, before.Offset);
  EXPECT_EQ(after.Reply04, before.Reply04);
}

// PROBE ALL: "C ff p I <10 words> O <10 words> B <48 bytes>", the caller's
// buffer at byte 8 of the 48, which start as A0h, A1h, ...
TEST(AttrappeDosTest, EveryFunctionAnswersAsTheReplyTable) {
  DosSession s;
  RUN_IN_DOS(s, {"ATTRAPPE > LOAD.TXT", "PROBE ALL > ALL.TXT"});
  std::vector<std::string> lines = s.Lines("ALL.TXT");
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back(), "END");
  auto vec = Words(lines.front(), 1);
  ASSERT_EQ(vec.size(), 2u);
  const uint16_t idSegment = vec[0], idOffset = Symbol("AttrappeIdString");

  constexpr size_t Lead = 8, AreaSize = 48;
  std::map<int, int> perFunction;
  int checked = 0, flagsSet = 0, flagsClear = 0;
  for (const std::string& line : lines) {
    if (line.rfind("C ", 0) != 0) continue;
    SCOPED_TRACE(line);
    std::istringstream in(line);
    std::string c, fn, pat, i, o, b, bytes;
    std::array<uint16_t, 10> inRegs{}, outRegs{};
    in >> c >> fn >> pat >> i;
    for (auto& w : inRegs) in >> std::hex >> w;
    in >> o;
    for (auto& w : outRegs) in >> std::hex >> w;
    in >> b >> bytes;
    ASSERT_EQ(i, "I");
    ASSERT_EQ(o, "O");
    ASSERT_EQ(bytes.size(), AreaSize * 2);

    FossilRegs want = {inRegs[0], inRegs[1], inRegs[2], inRegs[3], inRegs[4],
                       inRegs[5], inRegs[6], inRegs[7], inRegs[8], inRegs[9]};
    uint8_t stored[InfoBlockSize];
    uint16_t count = AnswerFossilCall(want, stored, idOffset, idSegment);
    std::array<uint16_t, 10> wantRegs = {want.AX, want.BX, want.CX, want.DX, want.SI,
                                         want.DI, want.BP, want.DS, want.ES, want.Flags};
    EXPECT_EQ(outRegs, wantRegs);
    EXPECT_EQ(outRegs[9], inRegs[9]) << "flags";
    std::string wantBytes;
    for (size_t k = 0; k < AreaSize; ++k) {
      uint8_t v = static_cast<uint8_t>(0xA0 + k);
      if (k >= Lead && k < Lead + count) v = stored[k - Lead];
      char h[3];
      std::snprintf(h, sizeof h, "%02X", v);
      wantBytes += h;
    }
    EXPECT_EQ(bytes, wantBytes);
    ++perFunction[std::stoi(fn, nullptr, 16)];
    ++checked;
    (inRegs[9] & 0x41) == 0x41 ? ++flagsSet : (inRegs[9] & 0x41) == 0 ? ++flagsClear : 0;
  }
  EXPECT_EQ(perFunction.size(), 256u);
  for (auto [f, n] : perFunction) EXPECT_GE(n, 8) << "function " << f;
  EXPECT_GT(flagsSet, 0) << "no call with carry and zero set";
  EXPECT_GT(flagsClear, 0) << "no call with carry and zero clear";
  std::printf("checked %d calls\n", checked);

  // The information block's far pointer leads to the identification string.
  std::istringstream id(lines[lines.size() - 2]);
  std::string tag, bytes;
  uint16_t segment = 0, offset = 0;
  id >> tag >> std::hex >> segment >> offset >> bytes;
  EXPECT_EQ(tag, "ID");
  EXPECT_EQ(segment, idSegment);
  EXPECT_EQ(offset, idOffset);
  EXPECT_EQ(bytes, "415454524150504500");  // "ATTRAPPE", 0
}

}  // namespace
