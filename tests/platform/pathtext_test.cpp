// Path expansion on the text, as the DOS backend does it over the current
// directory DOS reports.
#include <gtest/gtest.h>

#include <string>

#include "platform/pathtext.h"

namespace {

std::string Expand(const std::string& path, const std::string& current = "TMP\\KP0\\XP",
                   uint8_t currentDrive = 2) {
  StrRef rest;
  uint8_t drive = PathDrive(StrRef(path.data(), static_cast<uint16_t>(path.size())), currentDrive, rest);
  EXPECT_LE(drive, 25) << path;
  Text<255> full;
  ExpandPathText(drive, StrRef(current.data(), static_cast<uint16_t>(current.size())), rest, full);
  return std::string(full.CStr(), full.Length());
}

TEST(PathTextTest, ExpandsAsDosDoes) {
  const std::string root = "C:\\TMP\\KP0\\XP";
  const struct {
    std::string In, Out;
  } cases[] = {
      {"a.pkt", root + "\\A.PKT"},
      {"fido.spl\\a.pkt", root + "\\FIDO.SPL\\A.PKT"},
      {".\\x\\..\\y.txt", root + "\\Y.TXT"},
      {"..\\x", "C:\\TMP\\KP0\\X"},
      {"..\\..\\..\\..\\x", "C:\\X"},
      {"C:\\home\\.\\xp\\..\\xp\\fido.spl\\a.pkt", "C:\\HOME\\XP\\FIDO.SPL\\A.PKT"},
      {"/home/xp//IN/", "C:\\HOME\\XP\\IN\\"},
      {"c:/home/xp/files\\\\", "C:\\HOME\\XP\\FILES\\"},
      {"C:\\..\\..\\x", "C:\\X"},
      {"C:\\", "C:\\"},
      {"", root},
      {".", root},
      {"x\\.", root + "\\X"},
      {"a\\..", root},
      {"..\\.", "C:\\TMP\\KP0"},
      {"C:rel.txt", root + "\\REL.TXT"},
      {"C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO", "C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO"},
      {"\\x\\\x84rger.txt", "C:\\X\\\x84RGER.TXT"},  // only a to z change
      {"d:\\x\\y", "D:\\X\\Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.In), c.Out) << c.In;
}

TEST(PathTextTest, CurrentDirectoryAtTheRoot) {
  EXPECT_EQ(Expand("", ""), "C:\\");
  EXPECT_EQ(Expand("a.pkt", ""), "C:\\A.PKT");
  EXPECT_EQ(Expand("..", ""), "C:\\");
}

TEST(PathTextTest, DriveLetterOrTheCurrentDrive) {
  StrRef rest;
  EXPECT_EQ(PathDrive("b:x", 2, rest), 1);
  EXPECT_EQ(std::string(rest.Ptr, rest.Len), "x");
  EXPECT_EQ(PathDrive("x", 3, rest), 3);
  EXPECT_EQ(PathDrive("1:x", 2, rest), 0xFF);
}

TEST(PathTextTest, ResultIsCutAtTheTextCapacity) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "\\DIRNAME" + std::to_string(i % 10);
  std::string full = Expand(deep);
  EXPECT_EQ(full.size(), 255u);
  EXPECT_EQ(full.substr(0, 12), "C:\\DIRNAME0\\");
}

}  // namespace
