#include <gtest/gtest.h>

#include <string>

#include "gateway/fido/outbound.h"
#include "support/temp_dir.h"

namespace {

std::string S(StrRef r) { return std::string(r.Ptr, r.Len); }

TEST(HexTextTest, DigitsPaddedNeverCut) {
  const struct {
    int32_t Value, Width;
    const char* Text;
  } cases[] = {
      {0, 4, "0000"},     {0, 0, ""},          {255, 0, "FF"},           {-1, 4, "0000"},
      {70000, 4, "11170"}, {240, 4, "00F0"},   {1, 3, "001"},           {2147483647, 0, "7FFFFFFF"},
      {INT32_MIN, 2, "00"}, {0xABCDEF, 8, "00ABCDEF"}, {5, -3, "5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S(HexText(c.Value, c.Width)), c.Text) << c.Value << "," << c.Width;
}

TEST(FlowFileNameTest, NamesOfNodesPointsAndZones) {
  const struct {
    FidoAddress Address;
    const char* Flavour;
    const char* Name;
  } cases[] = {
      {{2, 240, 5, 0}, "CLO", "C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO"},
      {{2, 240, 5, 1}, "CLO", "C:\\MCMAIL\\OUTBOUND.\\00F00005.PNT\\00000001.CLO"},
      {{1, 105, 42, 0}, "CLO", "C:\\MCMAIL\\OUTBOUND.001\\0069002A.CLO"},
      {{2, 240, 5, -1}, "CLO", "C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO"},
      {{4096, 1, 2, 0}, "FLO", "C:\\MCMAIL\\OUTBOUND.100\\00010002.FLO"},
      {{256, 1, 2, 0}, "FLO", "C:\\MCMAIL\\OUTBOUND.100\\00010002.FLO"},
      {{2, 70000, 65536, 0}, "ILO", "C:\\MCMAIL\\OUTBOUND.\\11171000.ILO"},
      {{2, 240, 5, 0x12345678}, "CLO", "C:\\MCMAIL\\OUTBOUND.\\00F00005.PNT\\12345678.CLO"},
      {{2, 240, 5, 0}, "CLOXY", "C:\\MCMAIL\\OUTBOUND.\\00F00005.CLOX"},
      {{-1, 240, 5, 0}, "CLO", "C:\\MCMAIL\\OUTBOUND.000\\00F00005.CLO"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S(FlowFileName("C:\\MCMAIL\\OUTBOUND", 2, c.Address, c.Flavour)), c.Name) << c.Name;
}

class OutboundDirectoryTest : public gt::TempDirTest {
 protected:
  std::string Dir(const std::string& base, FidoAddress a, int32_t& code) {
    return S(OutboundDirectory(StrRef(base.data(), static_cast<uint16_t>(base.size())), 2, a, code));
  }
};

TEST_F(OutboundDirectoryTest, MainZoneIsTheOutboundItselfWithABareDot) {
  std::string base = Root + "/OUT";
  int32_t code = -1;
  EXPECT_EQ(Dir(base, {2, 240, 5, 0}, code), base + ".");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(IsDir("OUT"));
  // An existing directory counts as made.
  EXPECT_EQ(Dir(base, {2, 240, 5, -1}, code), base + ".");
  EXPECT_EQ(code, 0);
}

TEST_F(OutboundDirectoryTest, PointsGetADirectoryInTheirZone) {
  std::string base = Root + "/OUT";
  MakeDir("OUT");
  int32_t code = -1;
  EXPECT_EQ(Dir(base, {2, 240, 5, 1}, code), base + ".\\00F00005.PNT");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(IsDir("OUT/00F00005.PNT"));
  EXPECT_EQ(Dir(base, {2, 240, 5, 2}, code), base + ".\\00F00005.PNT");
  EXPECT_EQ(code, 0);
}

TEST_F(OutboundDirectoryTest, OtherZonesGetADirectoryBesideIt) {
  std::string base = Root + "/OUT";
  MakeDir("OUT");
  int32_t code = -1;
  EXPECT_EQ(Dir(base, {1, 105, 42, 0}, code), base + ".001");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(IsDir("OUT.001"));
  EXPECT_EQ(Dir(base, {1, 105, 42, 0}, code), base + ".001");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Dir(base, {1, 105, 42, 3}, code), base + ".001\\0069002A.PNT");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(IsDir("OUT.001/0069002A.PNT"));
}

TEST_F(OutboundDirectoryTest, FailuresGiveTheLaterCreationsCode) {
  int32_t code = -1;
  std::string missing = Root + "/NONE/OUT";
  EXPECT_EQ(Dir(missing, {1, 105, 42, 0}, code), missing + ".001");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(Dir(missing, {2, 240, 5, 1}, code), missing + ".\\00F00005.PNT");
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(IsDir("NONE"));
}

TEST_F(OutboundDirectoryTest, AFileWhereADirectoryBelongsIsAnError) {
  std::string base = Root + "/OUT";
  WriteFile("OUT.001", "x");
  int32_t code = 0;
  EXPECT_EQ(Dir(base, {1, 105, 42, 0}, code), base + ".001");
  EXPECT_EQ(code, 5);

  WriteFile("OUT", "x");  // the main zone's directory is a file
  EXPECT_EQ(Dir(base, {2, 240, 5, 0}, code), base + ".");
  EXPECT_EQ(code, 5);

  std::string base2 = Root + "/OUT2";
  MakeDir("OUT2");
  WriteFile("OUT2/00F00005.PNT", "x");
  EXPECT_EQ(Dir(base2, {2, 240, 5, 1}, code), base2 + ".\\00F00005.PNT");
  EXPECT_EQ(code, 5);
}

}  // namespace
