#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

TEST(TextTest, AssignAndAppendCutAtCapacity) {
  Text<5> t("abcdefgh");
  EXPECT_EQ(t.Length(), 5);
  EXPECT_STREQ(t.CStr(), "abcde");
  Text<8> u("abc");
  u.Append("defghijk");
  EXPECT_STREQ(u.CStr(), "abcdefgh");
  u.Append('x');
  EXPECT_EQ(u.Length(), 8);
  Text<255> big;
  for (int i = 0; i < 300; ++i) big.Append('a');
  EXPECT_EQ(big.Length(), 255);
}

TEST(TextTest, AssignFromItselfKeepsContent) {
  Text<10> t("hello world");
  t.Assign(t.Ref().Sub(2, 3));
  EXPECT_STREQ(t.CStr(), "llo");
}

TEST(TextTest, DecimalTextCoversTheSigned32BitRange) {
  EXPECT_STREQ(DecimalText(0).CStr(), "0");
  EXPECT_STREQ(DecimalText(-1).CStr(), "-1");
  EXPECT_STREQ(DecimalText(2147483647).CStr(), "2147483647");
  EXPECT_STREQ(DecimalText(-2147483647 - 1).CStr(), "-2147483648");
  EXPECT_STREQ(DecimalField(5, 3).CStr(), "  5");
  EXPECT_STREQ(DecimalField(1234, 3).CStr(), "1234");
}

TEST(TextTest, LiteralsAreCodePage437) {
  // A converted literal gives its code page 437 bytes to a view.
  StrRef s("ß┌█"_cp437);
  ASSERT_EQ(s.Len, 3);
  EXPECT_EQ(static_cast<uint8_t>(s[0]), 0xE1);
  EXPECT_EQ(static_cast<uint8_t>(s[1]), 0xDA);
  EXPECT_EQ(static_cast<uint8_t>(s[2]), 0xDB);
}

TEST(TextTest, PathsSplitAfterTheLastBackslashSlashOrColon) {
  const struct {
    const char* Path;
    const char* Dir;
    const char* Name;
  } cases[] = {
      {"C:\\TMP\\KP\\XP\\24153012.PKT", "C:\\TMP\\KP\\XP\\", "24153012.PKT"},
      {"/tmp/x/XP/24153012.PKT", "/tmp/x/XP/", "24153012.PKT"},
      {"C:/tmp\\x/NAME", "C:/tmp\\x/", "NAME"},
      {"A:README", "A:", "README"},
      {"NAME.EXT", "", "NAME.EXT"},
      {"C:\\OUT.\\", "C:\\OUT.\\", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(DirectoryPart(c.Path).Ptr, DirectoryPart(c.Path).Len), c.Dir) << c.Path;
    EXPECT_EQ(std::string(NamePart(c.Path).Ptr, NamePart(c.Path).Len), c.Name) << c.Path;
  }
}
