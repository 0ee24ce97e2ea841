// The commit under DOS: KOPPEL.EXE's measuring build (KOPPEL_C.EXE) runs
// the demo netcall under DOSBox and reports its last calls of interrupt
// 21h and the file handles still open at its end. After the journal's
// removal no call may change a file, and DOS must find no file to close
// when the program ends: a reset there would give CrossPoint no exit code
// after the hand-over was kept, and it would send everything again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"
#include "support/netcall.h"

namespace {

namespace fs = std::filesystem;

struct DosCall {
  unsigned AX = 0, BX = 0;
  std::string Name, Line;
};

// Whether the function may change a file. Handles 0 to 4 are DOS's
// standard devices.
bool ChangesFiles(const DosCall& c) {
  const unsigned ah = c.AX >> 8, al = c.AX & 0xFF;
  switch (ah) {
    case 0x39: case 0x3A: case 0x3C: case 0x41: case 0x56: case 0x5A: case 0x5B: case 0x68:
    case 0x6C:
      return true;
    case 0x3D:
      return (al & 3) != 0;
    case 0x3E: case 0x40:
      return c.BX > 4;
    case 0x43: case 0x57:
      return al == 1;
    default:
      return false;
  }
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo tree at C:\TMP\DEMO of the machine, as bench/dos-calls.sh lays it out.
void LayOutDemo(const dt::Machine& m, const std::string& mailPath) {
  const fs::path tree = m.Host("TMP/DEMO");
  fs::create_directories(tree);
  fs::copy(fs::path(KOPPEL_SOURCE_DIR) / "demo", tree, fs::copy_options::recursive);
  for (const char* d : {"XP/FILES", "XP/SPOOL", "MCMAIL/OUTBOUND", "MCMAIL/SEMA"})
    fs::create_directories(tree / d);
  for (const char* f : {"XP/FIDO.CFG", "XP/KOPPEL.INI"}) {
    std::string text = ReadFile(tree / f);
    for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, "C:\\TMP\\DEMO");
    const std::string key = "MailPath=";
    size_t at = text.find(key);
    if (!mailPath.empty() && at != std::string::npos)
      text.replace(at + key.size(), text.find('\r', at) - at - key.size(), mailPath);
    std::ofstream(tree / f, std::ios::binary | std::ios::trunc) << text;
  }
}

TEST(CommitDos, NothingChangesAFileAfterTheJournalsRemoval) {
  if (!fs::exists(KOPPEL_CALLS_EXE)) {
    if (dt::Required()) FAIL() << "KOPPEL_C.EXE is not built, and under CI the DOS tests must run";
    GTEST_SKIP() << "KOPPEL_C.EXE is not built";
  }
  struct Case {
    const char* Name;
    const char* MailPath;  // "": the demo's
    int Code;
  };
  const Case cases[] = {
      {"a normal end", "", 0},
      // The main box's bundle cannot reach MailPath: error 12, the hand-over kept.
      {"a fatal error while receiving", "C:\\TMP\\DEMO\\XP\\NOSPOOL\\", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    dt::Machine m;
    m.Install(KOPPEL_CALLS_EXE);
    m.Install(dt::DosTool());
    LayOutDemo(m, c.MailPath);
    std::vector<std::string> lines = {"C:\\BIN\\DOSTOOL KEYS 1*1C0D > C:\\OUT\\KEYS.TXT",
                                      "cd \\TMP\\DEMO\\XP", "C:\\BIN\\KOPPEL_C.EXE FIDO.CFG"};
    for (const auto& l : dt::ErrorlevelTo("C:\\OUT\\RC.TXT")) lines.push_back(l);
    RUN_MACHINE(m, lines);
    ASSERT_EQ(std::stoi(m.Read("RC.TXT")), c.Code);
    ASSERT_FALSE(fs::exists(m.Host("TMP/DEMO/XP/KOPPEL.JRN")));

    std::vector<DosCall> calls;
    std::string open;
    for (const auto& line : kt::SplitLines(ReadFile(m.Host("TMP/DEMO/XP/CALLS.TXT")))) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "OPEN") open = line;
      if (key != "CALL") continue;
      DosCall call;
      call.Line = line;
      words >> std::hex >> call.AX >> call.BX >> call.Name;
      calls.push_back(call);
    }
    size_t removal = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].AX >> 8 == 0x41 && calls[i].Name == "KOPPEL.JRN") removal = i;
    ASSERT_LT(removal, calls.size()) << "no removal of KOPPEL.JRN among the last calls";
    ASSERT_TRUE(ChangesFiles(calls[removal]));
    std::string after;
    for (size_t i = removal + 1; i < calls.size(); ++i)
      if (ChangesFiles(calls[i])) after += "\n  " + calls[i].Line;
    EXPECT_EQ(after, "");
    EXPECT_EQ(open, "OPEN") << "handles DOS closes at the end";
  }
}

}  // namespace
