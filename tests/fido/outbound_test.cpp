#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// As Linux BSO mailers look for them: lower-case digits and extensions;
// the base stays as written.
TEST(FlowFileNameTest, BsoSpellingIsLowerCaseBesideTheBaseAsWritten) {
  const struct {
    FidoAddress Address;
    const char* Flavour;
    const char* Name;
  } cases[] = {
      {{2, 240, 3002, 0}, "CLO", "C:\\Fido\\OutBound.\\00f00bba.clo"},
      {{2, 240, 3002, 7}, "FLO", "C:\\Fido\\OutBound.\\00f00bba.pnt\\00000007.flo"},
      {{2, 240, 3002, 0xABC}, "ILO", "C:\\Fido\\OutBound.\\00f00bba.pnt\\00000abc.ilo"},
      {{10, 2748, 3002, 0}, "CLO", "C:\\Fido\\OutBound.00a\\0abc0bba.clo"},
      {{4095, 1, 2, 3}, "CLO", "C:\\Fido\\OutBound.fff\\00010002.pnt\\00000003.clo"},
      {{2, 240, 3002, 0}, "CLOXY", "C:\\Fido\\OutBound.\\00f00bba.clox"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S(FlowFileName("C:\\Fido\\OutBound", 2, c.Address, c.Flavour, Spelling::Bso)), c.Name)
        << c.Name;
  // McMail's spelling is the default.
  EXPECT_EQ(S(FlowFileName("C:\\Fido\\OutBound", 2, {2, 240, 3002, 7}, "CLO", Spelling::Dos)),
            "C:\\Fido\\OutBound.\\00F00BBA.PNT\\00000007.CLO");
}

TEST(LowerAzTest, OnlyAToZ) {
  EXPECT_EQ(S(LowerAz("00F00BBA.PNT")), "00f00bba.pnt");
  EXPECT_EQ(S(LowerAz("\x8E\x99Z@[`")), "\x8E\x99z@[`");  // no umlaut, no neighbour
  EXPECT_EQ(S(LowerAz("")), "");
}

TEST_F(OutboundDirectoryTest, BsoSpellingMakesTheNamesABsoMailerLooksFor) {
  std::string base = Root + "/OutBound";
  MakeDir("OutBound");
  int32_t code = -1;
  EXPECT_EQ(S(OutboundDirectory(StrRef(base.data(), static_cast<uint16_t>(base.size())), 2,
                                {2, 240, 3002, 7}, code, Spelling::Bso)),
            base + ".\\00f00bba.pnt");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(S(OutboundDirectory(StrRef(base.data(), static_cast<uint16_t>(base.size())), 2,
                                {10, 2748, 3002, 1}, code, Spelling::Bso)),
            base + ".00a\\0abc0bba.pnt");
  EXPECT_EQ(code, 0);
  std::vector<std::string> names;
  for (auto& e : std::filesystem::recursive_directory_iterator(Root))
    names.push_back(e.path().lexically_relative(Root).generic_string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OutBound", "OutBound.00a", "OutBound.00a/0abc0bba.pnt",
                                             "OutBound/00f00bba.pnt"}));
}

// The zones' directories lie beside the outbound as the host spells it; a
// host name that is more than another case of the text leaves the text.
TEST_F(OutboundDirectoryTest, TheBaseAsTheHostSpellsIt) {
  MakeDir("Fido/OutBound");
  MakeDir("Fido/A Long Outbound Name");
  const std::string dosRoot = [&] {
    std::string d = "C:";
    for (char c : Root) d += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return d;
  }();
  const struct {
    std::string In, Out;
  } cases[] = {
      {dosRoot + "\\FIDO\\OUTBOUND", dosRoot + "\\FIDO\\OutBound"},
      {dosRoot + "\\fido\\outbound", dosRoot + "\\fido\\OutBound"},
      {"OUTBOUND", "OUTBOUND"},  // not there: as written
      {dosRoot + "\\FIDO\\ALONGO~1", dosRoot + "\\FIDO\\ALONGO~1"},
      {dosRoot + "\\FIDO\\MISSING", dosRoot + "\\FIDO\\MISSING"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S(HostSpelledBase(StrRef(c.In.data(), static_cast<uint16_t>(c.In.size())))), c.Out)
        << c.In;
}

}  // namespace
