// The DOS backend's barrier under DOSBox: DOSBox keeps a handle's bytes
// from its host until a close or a seek, so a machine killed while the
// file is open loses what was written to it unless a barrier came between.
// BRKPROBE.EXE writes 100 bytes to a file it keeps open, with or without
// DosBarrier, then makes a mark; DOSBox is killed by SIGKILL as soon as
// the mark appears, and the host file shows what had reached it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine.h"

namespace {

std::string HostBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DosBarrier, StoresAnOpenFilesBytesBeforeTheMachineIsKilled) {
  const struct {
    const char* How;
    const char* Result;
    size_t Stored;
  } cases[] = {
      {"BARRIER", "BARRIER 0", 100},
      {"NONE", "NONE", 0},  // the same run without the barrier loses them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.How);
    dt::Machine m;
    m.Install(dt::BreakProbe());
    const int rc = m.RunUntilKilled(
        {std::string("C:\\BIN\\BRKPROBE NONE HOLD C:\\DATA.TXT ") + c.How + " C:\\OUT\\RESULT.TXT C:\\OUT\\MARK.TXT"},
        "OUT/MARK.TXT");
    if (rc == 77) {
      if (!dt::Required()) GTEST_SKIP() << "DOSBox is not installed";
      FAIL() << "DOSBox is not installed, and under CI the DOS tests must run";
    }
    ASSERT_EQ(rc, 0) << "the probe made no mark before DOSBox was killed: " << m.Log();
    EXPECT_EQ(m.Read("RESULT.TXT"), c.Result);
    EXPECT_EQ(HostBytes(m.Host("DATA.TXT")), std::string(c.Stored, 'x'));
  }
}

}  // namespace
