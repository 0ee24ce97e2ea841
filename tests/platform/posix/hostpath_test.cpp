// The host's own path of a DOS path: what a mailer outside the DOS view
// reads in a flow file. Absolute, spelled as the host spells every
// component, never cut.
#include "fixture.h"

namespace hf {
namespace {

using HostPath = HostDir;

// The host's path, or the error code as "error N".
std::string HostOf(const std::string& path) {
  Text<255> t;
  uint16_t err = DosHostPath(Ref(path), t);
  if (err) return "error " + std::to_string(err);
  return std::string(t.CStr(), t.Length());
}

TEST_F(HostPath, ThereIsAHostBeneathTheDosView) { EXPECT_TRUE(HostHasOwnPaths("C:\\")); }

TEST_F(HostPath, EveryComponentAsTheHostSpellsIt) {
  Put("Fido/OutBound/24153012.PKT", "p");
  Put("Fido/OutBound/00f00bba.pnt/00000007.clo", "f");
  Put("XP/Upload/Brief.txt", "a");
  Put("A Long Directory Name/sub.dir.x/f.txt", "l");
  Mkdir("XP/Empty Dir");
  std::filesystem::current_path(Host("XP"));
  struct Case {
    std::string In, Out;
  } cases[] = {
      {DosRoot + "\\FIDO\\OUTBOUND.\\24153012.PKT", Root + "/Fido/OutBound/24153012.PKT"},
      {DosRoot + "\\fido\\outbound\\00F00BBA.PNT\\00000007.CLO",
       Root + "/Fido/OutBound/00f00bba.pnt/00000007.clo"},
      // Relative: from the current directory.
      {"UPLOAD\\BRIEF.TXT", Root + "/XP/Upload/Brief.txt"},
      {"..\\fido\\outbound\\24153012.pkt", Root + "/Fido/OutBound/24153012.PKT"},
      {"C:upload/brief.txt", Root + "/XP/Upload/Brief.txt"},
      // A name DOS sees by its alias is the host's name again.
      {DosRoot + "\\ALONGD~1\\SUBDIR~1.X\\F.TXT", Root + "/A Long Directory Name/sub.dir.x/f.txt"},
      // Directories have their paths too; the root is "/".
      {DosRoot + "\\XP\\EMPTYD~1", Root + "/XP/Empty Dir"},
      {"C:\\", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostOf(c.In), c.Out) << c.In;
}

TEST_F(HostPath, WhatNamesNoEntryHasNoHostPath) {
  Put("XP/A.PKT", "p");
  struct Case {
    std::string In, Out;
  } cases[] = {
      {DosRoot + "\\XP\\B.PKT", "error 2"},
      {DosRoot + "\\NONE\\A.PKT", "error 3"},
      {DosRoot + "\\XP\\*.PKT", "error 2"},
      {DosRoot + "\\XP\\A?.PKT", "error 2"},
      {"D:\\XP\\A.PKT", "error 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostOf(c.In), c.Out) << c.In;
}

// A host path longer than a line of text, or one that holds a control
// character (a line end would split the line), fails as DOS fails a path
// too long: it is never cut.
TEST_F(HostPath, APathThatCannotStandInALineIsRefused) {
  // Root, "/C1/", the directory, "/F.TXT": 255 characters with this one.
  const std::string fits(255 - Root.size() - 4 - 6, 'S');
  struct Case {
    std::string Dir;
    bool Refused;
  } cases[] = {
      {fits, false},
      {fits + "T", true},
      {std::string(250, 'L'), true},
      {"Line\nEnd", true},
      {"Line\rEnd", true},
      {"Tab\tDir", true},
      {"Del\x7f", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each in a folder of its own, where the search finds its alias.
    const std::string folder = "C" + std::to_string(++n);
    Put(folder + "/" + c.Dir + "/F.TXT", "x");
    std::vector<Found> found = Find(DosRoot + "\\" + folder + "\\*.*", Attr::Directory);
    std::string alias;
    for (const Found& f : found)
      if (f.Attribute & Attr::Directory) alias = f.Name;
    ASSERT_FALSE(alias.empty()) << c.Dir;
    const std::string got = HostOf(DosRoot + "\\" + folder + "\\" + alias + "\\F.TXT");
    if (c.Refused)
      EXPECT_EQ(got, "error 3") << c.Dir.size() << " " << alias;
    else
      EXPECT_EQ(got, Root + "/" + folder + "/" + c.Dir + "/F.TXT");
  }
}

}  // namespace
}  // namespace hf
