// Full-path expansion: drive and current directory in front, "." and ".."
// resolved, a to z in upper case, "\" between components, and the result
// naming the same host file again.
#include "fixture.h"

namespace hf {
namespace {

using FullPath = HostDir;

TEST_F(FullPath, ExpandsAsDosDoes) {
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"a.pkt", DosRoot + "\\A.PKT"},
      {"fido.spl\\a.pkt", DosRoot + "\\FIDO.SPL\\A.PKT"},
      {".\\x\\..\\y.txt", DosRoot + "\\Y.TXT"},
      {"..\\x", "C:\\TMP\\X"},
      {"C:\\home\\.\\xp\\..\\xp\\fido.spl\\a.pkt", "C:\\HOME\\XP\\FIDO.SPL\\A.PKT"},
      {"/home/xp//IN/", "C:\\HOME\\XP\\IN\\"},
      {"c:/home/xp/files\\\\", "C:\\HOME\\XP\\FILES\\"},
      {"C:\\..\\..\\x", "C:\\X"},
      {"C:\\", "C:\\"},
      {"", DosRoot},
      {"C:rel.txt", DosRoot + "\\REL.TXT"},
      {"C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO", "C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO"},
      {"\\x\\\x84rger.txt", "C:\\X\\\x84RGER.TXT"},  // only a to z change
  };
  for (const Case& c : cases) EXPECT_EQ(Full(c.In), c.Out) << c.In;
  Text<255> t;
  EXPECT_EQ(DosFullPath(StrRef("D:\\X"), t), 15);
}

TEST_F(FullPath, TheExpandedPathNamesTheSameFile) {
  Put("Mixed.Case/Sub Dir/file.txt", "one");
  Put("Mixed.Case/Sub Dir/FILE2.TXT", "two");
  Put("Mixed.Case/readme.first.txt", "three");
  struct Case {
    const char* Rel;
    const char* Content;
  } cases[] = {
      {"Mixed.Case/Sub Dir/file.txt", "one"},
      {"mixed.case\\sub dir\\file2.txt", "two"},
      {"Mixed.Case/readme.first.txt", "three"},
  };
  for (const Case& c : cases) {
    std::string full = Full(c.Rel);
    std::string got;
    EXPECT_EQ(DosSlurp(full, got), 0) << full;
    EXPECT_EQ(got, c.Content) << full;
  }
}

TEST_F(FullPath, ACurrentDirectoryDosCannotHoldAppearsByItsAlias) {
  Put("A Long Directory Name/sub.dir.x/f.txt", "found");
  std::filesystem::current_path(Host("A Long Directory Name/sub.dir.x"));
  std::string full = Full("f.txt");
  EXPECT_EQ(full, DosRoot + "\\ALONGD~1\\SUBDIR~1.X\\F.TXT");
  std::string got;
  EXPECT_EQ(DosSlurp(full, got), 0);
  EXPECT_EQ(got, "found");
  // Each component of the expanded current directory is a DOS name.
  std::string rest = full.substr(3);
  size_t at = 0;
  while (at < rest.size()) {
    size_t sep = rest.find('\\', at);
    if (sep == std::string::npos) sep = rest.size();
    EXPECT_TRUE(ValidShortName(rest.substr(at, sep - at))) << rest.substr(at, sep - at);
    at = sep + 1;
  }
}

}  // namespace
}  // namespace hf
