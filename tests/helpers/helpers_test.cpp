#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gateway/helpers/helpers.h"
#include "platform/console.h"
#include "platform/services.h"
#include "support/temp_dir.h"

namespace {

std::string S(StrRef r) { return std::string(r.Ptr, r.Len); }

TEST(UpperTextTest, OnlyAsciiLettersAndTheThreeUmlautsChange) {
  // Narrow literals are code page 437.
  EXPECT_EQ(S(UpperText("inbound=c:\\mail")), "INBOUND=C:\\MAIL");
  EXPECT_EQ(S(UpperText("äöü"_cp437)), "ÄÖÜ"_cp437);
  EXPECT_EQ(S(UpperText("éàåßÄ1-="_cp437)), "éàåßÄ1-="_cp437);
  // Every code outside the table stays; the length never changes.
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  Str255 up = UpperText(StrRef(all.data(), 255));
  ASSERT_EQ(up.Length(), 255);
  for (int c = 1; c < 256; ++c) {
    uint8_t want = static_cast<uint8_t>(c);
    if (c >= 'a' && c <= 'z') want = static_cast<uint8_t>(c - 32);
    if (c == 132) want = 142;
    if (c == 148) want = 153;
    if (c == 129) want = 154;
    EXPECT_EQ(static_cast<uint8_t>(up[c - 1]), want) << "code " << c;
  }
}

struct KeyCase {
  const char* Line;
  const char* Key;
  bool Starts;
};

TEST(StartsWithKeyTest, PrefixIgnoringCaseOfLettersAndUmlauts) {
  const KeyCase cases[] = {
      {"inbound=C:\\MAIL", "INBOUND=", true},
      {"Inbound=", "INBOUND=", true},
      {"INBOUND", "INBOUND=", false},
      {"", "INBOUND=", false},
      {"", "", true},
      {"anything", "", true},
      {" INBOUND=x", "INBOUND=", false},
      {"GRÖSSE=1"_cp437, "GRöSSE="_cp437, true},
      {"größe=1"_cp437, "GRÖßE="_cp437, true},
      {"äÄ"_cp437, "Ää"_cp437, true},
      {"é=1"_cp437, "É="_cp437, false},
      {"É=1"_cp437, "é="_cp437, false},
      {"INBOUNDS=", "INBOUND=", false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.Line) + " / " + c.Key);
    EXPECT_EQ(StartsWithKey(c.Line, c.Key), c.Starts);
  }
}

TEST(ValueAfterKeyTest, RestOfTheLineUnchanged) {
  EXPECT_EQ(S(ValueAfterKey("Inbound= C:\\IN ", "INBOUND=")), " C:\\IN ");
  EXPECT_EQ(S(ValueAfterKey("Send=a=b=c", "SEND=")), "a=b=c");
  EXPECT_EQ(S(ValueAfterKey("TEXT=", "TEXT=")), "");
  EXPECT_EQ(S(ValueAfterKey("Mixed=CaSe äÖ"_cp437, "MIXED=")), "CaSe äÖ"_cp437);
}

struct RealCase {
  double Value;
  int Width, Decimals;
  const char* Text;
};

TEST(RealToTextTest, RoundsHalvesUpAndAlignsRight) {
  const RealCase cases[] = {
      {2.5, 0, 0, "3"},
      {2.4999, 0, 0, "2"},
      {3.5, 0, 0, "4"},
      {0.0, 0, 0, "0"},
      {0.4, 0, 0, "0"},
      {0.5, 0, 0, "1"},
      {5.0, 3, 0, "  5"},
      {100.0, 3, 0, "100"},
      {1234.0, 3, 0, "1234"},
      {1234.5678, 0, 0, "1235"},
      {2147483647.0, 0, 0, "2147483647"},
      {4294967296.0, 0, 0, "4294967296"},
      {1e15, 0, 0, "1000000000000000"},
      {123456789012.0, 0, 0, "123456789012"},
      {1e20, 0, 0, "100000000000000000000"},
      {3.14159, 0, 2, "3.14"},
      {2.675, 8, 1, "     2.7"},
      {0.25, 0, 1, "0.3"},
      {0.05, 0, 3, "0.050"},
      {7.0, 0, 2, "7.00"},
      {0.0, 6, 2, "  0.00"},
      {-2.5, 0, 0, "-3"},
      {-1.25, 6, 1, "  -1.3"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(S(RealToText(c.Value, static_cast<uint8_t>(c.Width), static_cast<uint8_t>(c.Decimals))),
              c.Text);
  }
}

TEST(RealToTextTest, NeverExponentForm) {
  EXPECT_EQ(S(RealToText(1e22, 0, 0)), "1" + std::string(22, '0'));
  EXPECT_EQ(S(RealToText(1e-7, 0, 3)), "0.000");
  // Far beyond what the gateway counts: still plain digits, cut to the
  // text's capacity.
  Str255 t = RealToText(1e300, 0, 0);
  EXPECT_EQ(t.Length(), 255);
  for (uint16_t i = 0; i < t.Length(); ++i) EXPECT_TRUE(t[i] >= '0' && t[i] <= '9') << i;
}

TEST(RoundedShareTest, HalvesUpAndNoOverflowNearTheLimits) {
  const uint32_t kMax = 2147483647u;
  const struct {
    uint32_t Part, Whole;
    uint16_t Scale;
    uint32_t Expected;
  } cases[] = {
      {0, 1, 1, 0},          {356, 1, 1, 356},        {3, 2, 1, 2},  // 1.5 up
      {5, 4, 1, 1},          {2048, 5000, 100, 41},   {4096, 5000, 100, 82},
      {29, 200, 100, 15},    // 14.5: a double would show 14
      {1, 200, 100, 1},      {1, 201, 100, 0},        {5000, 5000, 100, 100},
      {kMax, kMax, 100, 100}, {kMax - 1, kMax, 100, 100},
      {kMax / 2, kMax, 100, 50}, {kMax / 200, kMax, 100, 0},
      {7000, 5000, 100, 140},  // more than whole: the file grew meanwhile
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundedShare(c.Part, c.Whole, c.Scale), c.Expected)
        << c.Part << " * " << c.Scale << " / " << c.Whole;
  // Against exact 64-bit arithmetic over a spread of sizes.
  uint64_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t whole = static_cast<uint32_t>(seed >> 33) % kMax + 1;
    uint32_t part = static_cast<uint32_t>((seed >> 11) % (static_cast<uint64_t>(whole) + 1));
    uint64_t exact = (static_cast<uint64_t>(part) * 200 + whole) / (2ull * whole);
    ASSERT_EQ(RoundedShare(part, whole, 100), exact) << part << " / " << whole;
  }
}

TEST(TwoDigitsTest, LeadingZeroBelowTen) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {59, "59"}, {123, "123"}, {65535, "65535"}};
  for (const auto& c : cases) EXPECT_EQ(S(TwoDigits(c.first)), c.second) << c.first;
}

class FileExistsTest : public gt::TempDirTest {};

TEST_F(FileExistsTest, AnyEntryCountsWildcardsIncluded) {
  WriteFile("NODELIST.ZIP", "x");
  WriteFile(".hidden", "x");
  WriteFile("mixed.Txt", "x");
  MakeDir("FIDO.SPL");
  const std::pair<std::string, bool> cases[] = {
      {"NODELIST.ZIP", true},
      {"nodelist.zip", true},
      {"MIXED.TXT", true},
      {Root + "/NODELIST.ZIP", true},
      {"FIDO.SPL", true},      // a directory counts
      {".HIDDEN", true},       // hidden entries too
      {"*.ZIP", true},
      {"NODE????.*", true},
      {"*.PKT", false},        // no match
      {"NOSUCH.ZIP", false},
      {"NOPATH\\X.ZIP", false},  // path not found
      {"FIDO.SPL\\*.PKT", false},  // nothing in the directory
      {"FIDO.SPL\\*.*", true},    // "." and ".." count, as in DOS
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileExists(StrRef(c.first.data(), static_cast<uint16_t>(c.first.size()))), c.second)
        << c.first;
}

// The first row of the screen after the start check.
std::string NordikLine(const char* value) {
  if (value)
    setenv("NORDIK", value, 1);
  else
    unsetenv("NORDIK");
  ConsoleInit();
  Window(1, 1, 80, 25);
  ClearWindow();
  CheckNordik();
  std::string row;
  for (uint8_t c = 0; c < 80; ++c) row.push_back(static_cast<char>(ScreenGet(c, 0) & 0xFF));
  row.erase(row.find_last_not_of(' ') + 1);
  uint8_t y = WhereY();
  unsetenv("NORDIK");
  return row + "|" + std::to_string(y);
}

TEST(CheckNordikTest, OnlyTheExactValueWritesTheLine) {
  EXPECT_EQ(NordikLine("NORDIK_ENTWICKLERMODUS"), "Initializing EXTENDED-SYSTEM-MANAGEMENT|2");
  EXPECT_EQ(NordikLine(nullptr), "|1");
  EXPECT_EQ(NordikLine(""), "|1");
  EXPECT_EQ(NordikLine("nordik_entwicklermodus"), "|1");
  EXPECT_EQ(NordikLine("NORDIK_ENTWICKLERMODUS "), "|1");
}

}  // namespace
