// The compile-time conversion of UTF-8 literals to code page 437.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "platform/text.h"

namespace {

// The upper half in code order, as the characters themselves: each must
// become its own code, 0x80 to 0xFF.
constexpr auto& UpperHalfInOrder =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"_cp437;
static_assert(sizeof(UpperHalfInOrder) == 129);
constexpr bool EveryCodeInPlace() {
  for (int i = 0; i < 128; ++i)
    if (static_cast<uint8_t>(UpperHalfInOrder[i]) != 0x80 + i) return false;
  return UpperHalfInOrder[128] == 0;
}
static_assert(EveryCodeInPlace());

// A const char array, so that sizeof and the length checks of the code work.
static_assert(std::is_same_v<decltype("ä"_cp437), const char (&)[2]>);
static_assert(sizeof("Status: Scannvorgang läuft"_cp437) == 27);
static_assert(CStrLen("Größe"_cp437) == 5);
static_assert(StrRef("Größe"_cp437).Len == 5);

// Literals joined before the conversion, the suffix on any one of them.
static_assert(sizeof("Version " "1.0ß005"_cp437) == 16);
static_assert(("ä" "ö"_cp437)[0] == '\x84' && ("ä"_cp437 "ö")[1] == '\x94');

}  // namespace

TEST(Cp437Literal, AsciiAndControlCodesStayAsTheyAre) {
  const auto& s = "A z~\t\r\n\x1b\x7f"_cp437;
  EXPECT_EQ(std::string(s, sizeof(s) - 1), std::string("A z~\t\r\n\x1b\x7f"));
  // An embedded NUL is a character like any other.
  const auto& z = "a\0ä"_cp437;
  ASSERT_EQ(sizeof(z), 4u);
  EXPECT_EQ(std::string(z, 3), std::string("a\0\x84", 3));
}

TEST(Cp437Literal, GermanTextsAndBoxDrawing) {
  EXPECT_EQ(std::string("Schließen"_cp437), "Schlie\xE1" "en");
  EXPECT_EQ(std::string("äöüÄÖÜß"_cp437), "\x84\x94\x81\x8E\x99\x9A\xE1");
  EXPECT_EQ(std::string("┌─┐│└┘├┤"_cp437), "\xDA\xC4\xBF\xB3\xC0\xD9\xC3\xB4");
  EXPECT_EQ(std::string("█░"_cp437), "\xDB\xB0");
}

TEST(Cp437Literal, EveryLiteralIsOneObjectWithItsText) {
  // The same literal twice is the same bytes; Text and StrRef take it whole.
  const char* a = "läuft"_cp437;
  const char* b = "läuft"_cp437;
  EXPECT_EQ(a, b);
  Text<10> t("läuft"_cp437);
  EXPECT_EQ(t.Length(), 5);
  EXPECT_EQ(std::memcmp(t.CStr(), "l\x84uft", 6), 0);
}
