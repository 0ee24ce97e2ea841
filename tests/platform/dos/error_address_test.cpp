// The run-time error's code location under DOS: the segment counted from
// the load address and the offset just after the call that ended the run,
// as the program's symbol list places it.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"
#include "support/symbols.h"

namespace {

TEST(ErrorAddressTest, NamesTheReturnAddressOfTheCallThatEndedTheRun) {
  std::vector<dt::Scenario> s(1);
  s[0].Name = "missing semaphore directory";
  s[0].Prepare = [](kt::Tree& t, kt::Setup& setup) { setup.Ini->Set("Semaphore=", t.Dos("MCM/NOSEMA")); };
  s[0].End = dt::Ending::RunTimeError;
  s[0].MaskErrorAddress = true;
  dt::Differential d(s);
  RUN_DIFFERENTIAL(d);
  // Path not found, after the sending phase: "sent, receive error".
  ASSERT_EQ(d.Dos(0).ExitCode, 1);

  std::smatch m;
  std::string row;
  for (const std::string& r : d.Dos(0).Screen)
    if (r.find("ErrorAddress") != std::string::npos) row = r;
  const std::regex form("ErrorAddress: <([0-9A-F]{4}):([0-9A-F]{4})>");
  ASSERT_TRUE(std::regex_search(row, m, form)) << row;
  // One code segment, the first paragraph of the load image.
  EXPECT_EQ(m[1].str(), "0000");
  const uint32_t offset = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));

  const std::filesystem::path exe = dt::KoppelExe();
  const std::vector<unsigned char> bytes = kt::ReadBinary(exe);
  const size_t headerBytes = 32;
  ASSERT_GT(offset, 6u);
  ASSERT_LT(headerBytes + offset, bytes.size());
  // The six bytes before it are a near call with a 32-bit displacement
  // (operand-size prefix, E8) to RunError.
  const unsigned char* call = &bytes[headerBytes + offset - 6];
  EXPECT_EQ(call[0], 0x66);
  EXPECT_EQ(call[1], 0xE8);
  const int32_t displacement =
      static_cast<int32_t>(call[2] | call[3] << 8 | call[4] << 16 | static_cast<uint32_t>(call[5]) << 24);
  const uint32_t target = static_cast<uint32_t>((offset + displacement) & 0xFFFF);

  const auto syms = kt::ReadSymbols(exe.parent_path() / "koppel_exe.sym");
  ASSERT_FALSE(syms.empty());
  const kt::Symbol* callee = kt::FunctionAt(syms, target);
  ASSERT_NE(callee, nullptr);
  EXPECT_EQ(callee->Address, target);
  EXPECT_EQ(callee->Name, "_Z8RunErrort");
  // The caller: the append routine that found the directory missing (its
  // failure check may stand on its own).
  const kt::Symbol* caller = kt::FunctionAt(syms, offset - 1);
  ASSERT_NE(caller, nullptr);
  EXPECT_TRUE(caller->Name.find("AppendLine") != std::string::npos ||
              caller->Name.find("EndRunOnFailure") != std::string::npos)
      << caller->Name;
}

}  // namespace
