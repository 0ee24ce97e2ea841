// The names the phases share: splitting, kinds of mail files, free names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/transfer/transfer.h"
#include "support/netcall.h"

namespace {

std::string S(StrRef r) { return std::string(r.Ptr, r.Len); }

struct SplitCase {
  const char* Path;
  const char* Dir;
  const char* Name;
  const char* Ext;
};

TEST(SplitPath, DirectoryNameAndExtension) {
  const SplitCase cases[] = {
      {"24153012.PKT", "", "24153012", ".PKT"},
      {"C:\\XP\\SPOOL\\0001A2B3.PKT", "C:\\XP\\SPOOL\\", "0001A2B3", ".PKT"},
      {"C:\\MCMAIL\\OUTBOUND.\\00F00005.CLO", "C:\\MCMAIL\\OUTBOUND.\\", "00F00005", ".CLO"},
      {"A:README", "A:", "README", ""},
      {"C:\\FILES\\LONGFILENAME.TEXT", "C:\\FILES\\", "LONGFILE", ".TEX"},
      {"C:\\FILES\\ARC.TAR.GZ", "C:\\FILES\\", "ARC", ".TAR"},
      {"C:\\FILES\\", "C:\\FILES\\", "", ""},
      // "/" and ":" end the directory part as "\\" does.
      {"/tmp/x/XP/24153012.PKT", "/tmp/x/XP/", "24153012", ".PKT"},
      {"C:/tmp/x/XP/449BFEDB.TH1", "C:/tmp/x/XP/", "449BFEDB", ".TH1"},
      {"./449BFEDB.TH1", "./", "449BFEDB", ".TH1"},
      {"..\\OUT.\\09850131.FLO", "..\\OUT.\\", "09850131", ".FLO"},
      {"UPLOAD/SUB\\BRIEF.TXT", "UPLOAD/SUB\\", "BRIEF", ".TXT"},
      {"C:BRIEF.TXT", "C:", "BRIEF", ".TXT"},
  };
  for (const auto& c : cases) {
    SplitName s = SplitPath(c.Path);
    EXPECT_EQ(S(s.Dir), c.Dir) << c.Path;
    EXPECT_EQ(S(s.Name), c.Name) << c.Path;
    EXPECT_EQ(S(s.Ext), c.Ext) << c.Path;
  }
}

struct KindCase {
  const char* Name;
  bool DayCode;
  bool InboundBundle;
  NameForm Form;
};

TEST(MailKinds, ToldByTheEnding) {
  const KindCase cases[] = {
      {"0000FFFE.MO0", true, true, NameForm::BundleDigit},
      {"0000F001.TUA", true, true, NameForm::BundleLetter},
      {"12345678.SU9", true, true, NameForm::BundleDigit},
      {"0000F001.MO_", true, false, NameForm::Fixed},
      {"0000F001.MO", false, false, NameForm::Fixed},
      {"0000F001.MOAB", false, false, NameForm::Fixed},
      {"0000F001.mo1", false, false, NameForm::Fixed},
      {"0000F001.XX1", false, false, NameForm::Fixed},
      {"0001A2B3.PKT", false, false, NameForm::Packet},
      {"NODELIST.ZIP", false, false, NameForm::Fixed},
      {"C:\\XP\\449BFEDB.TH1", true, true, NameForm::BundleDigit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EndsWithDayCode(c.Name), c.DayCode) << c.Name;
    EXPECT_EQ(IsInboundBundle(c.Name), c.InboundBundle) << c.Name;
    EXPECT_EQ(MailNameForm(c.Name), c.Form) << c.Name;
  }
}

struct FreeCase {
  const char* Label;
  std::vector<std::string> Present;  // names in the directory
  std::vector<std::string> Dirs;     // subdirectories in it
  const char* Name;
  NameForm Form;
  bool Found;
  const char* Result;
};

std::vector<std::string> AllBundles(const std::string& base, char first, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) v.push_back(base + static_cast<char>(first + i));
  return v;
}

TEST(FreeName, TakesTheFirstFreeNameOfTheSameForm) {
  const FreeCase cases[] = {
      {"free name", {"OTHER.PKT"}, {}, "0001A2B3.PKT", NameForm::Packet, true, "0001A2B3.PKT"},
      {"packet counts up", {"0001A2B3.PKT"}, {}, "0001A2B3.PKT", NameForm::Packet, true,
       "0001A2B4.PKT"},
      {"packet skips taken", {"0001A2BF.PKT", "0001A2C0.PKT", "0001A2C1.PKT"}, {}, "0001A2BF.PKT",
       NameForm::Packet, true, "0001A2C2.PKT"},
      {"packet wraps", {"FFFFFFFF.PKT"}, {}, "FFFFFFFF.PKT", NameForm::Packet, true,
       "00000000.PKT"},
      {"packet other name", {"MAIL.PKT"}, {}, "MAIL.PKT", NameForm::Packet, true, "MAIL0000.PKT"},
      {"packet long other name", {"OUTGOING.PKT", "OUTG0000.PKT"}, {}, "OUTGOING.PKT",
       NameForm::Packet, true, "OUTG0001.PKT"},
      {"name held by a directory", {}, {"0001A2B3.PKT"}, "0001A2B3.PKT", NameForm::Packet, true,
       "0001A2B4.PKT"},
      {"bundle digit next", {"0000FFFE.MO0"}, {}, "0000FFFE.MO0", NameForm::BundleDigit, true,
       "0000FFFE.MO1"},
      {"bundle digit wraps", {"0000FFFE.MO8", "0000FFFE.MO9"}, {}, "0000FFFE.MO8",
       NameForm::BundleDigit, true, "0000FFFE.MO0"},
      {"bundle letter next", {"0000F001.TUA", "0000F001.TUB"}, {}, "0000F001.TUA",
       NameForm::BundleLetter, true, "0000F001.TUC"},
      {"bundle letter wraps", {"0000F001.TUZ"}, {}, "0000F001.TUZ", NameForm::BundleLetter, true,
       "0000F001.TUA"},
      {"bundle keeps its range", {"0000FFFE.WE9"}, {"0000FFFE.WE0"}, "0000FFFE.WE9",
       NameForm::BundleDigit, true, "0000FFFE.WE1"},
      {"all digits taken", AllBundles("0000FFFE.FR", '0', 10), {}, "0000FFFE.FR3",
       NameForm::BundleDigit, false, "0000FFFE.FR3"},
      {"all letters taken", AllBundles("0000F001.SA", 'A', 26), {}, "0000F001.SAQ",
       NameForm::BundleLetter, false, "0000F001.SAQ"},
      {"fixed taken", {"NODELIST.ZIP"}, {}, "NODELIST.ZIP", NameForm::Fixed, false,
       "NODELIST.ZIP"},
      {"fixed free", {}, {}, "NODELIST.ZIP", NameForm::Fixed, true, "NODELIST.ZIP"},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    for (const auto& n : c.Present) tree.WriteFile("T/" + n, "x");
    for (const auto& d : c.Dirs) tree.MakeDir("T/" + d);
    tree.MakeDir("T");
    std::string prefix = tree.Dos("T") + "\\";
    Text<12> result;
    EXPECT_EQ(FreeName(prefix.c_str(), c.Name, c.Form, result), c.Found) << c.Label;
    EXPECT_EQ(S(result), c.Result) << c.Label;
  }
}

// A name that does not fit a path after the prefix is never looked at cut
// (where a shorter name of that cut might lie): no name is free there.
TEST(FreeName, NoNameIsFreeWhereItDoesNotFitAPath) {
  kt::Tree tree;
  const std::string prefix = tree.Dos("") + "\\";
  std::string deep = prefix;
  while (deep.size() + 9 <= 79 - 4) deep += "DEEPDIR\\";
  deep.resize(79 - 8, 'D');  // room for 8 characters of a name
  const std::string dir = deep.substr(prefix.size());
  std::string host = dir;
  for (char& ch : host)
    if (ch == '\\') ch = '/';
  tree.MakeDir(host);
  tree.WriteFile(host + "MAIL.PKT", "x");   // taken: the next candidate has 12 characters
  tree.WriteFile(host + "0001A2B3", "a cut name's namesake");
  const struct {
    const char* Name;
    NameForm Form;
    bool Found;
  } cases[] = {
      {"0001A2B3.PKT", NameForm::Packet, false},
      {"MAIL.PKT", NameForm::Packet, false},
      {"A.PKT", NameForm::Packet, true},
      {"0000F001.TUA", NameForm::BundleLetter, false},
      {"12345678", NameForm::Fixed, true},
  };
  for (const auto& c : cases) {
    Text<12> result;
    EXPECT_EQ(FreeName(deep.c_str(), c.Name, c.Form, result), c.Found) << c.Name;
  }
}

TEST(FreeName, AppendsTheNameDirectlyToThePrefix) {
  // MailPath is a prefix: C:\XP\SPOOL without "\" gives C:\XP\SPOOLname.
  kt::Tree tree;
  tree.WriteFile("XP/SPOOL0001A2B3.PKT", "x");
  std::string prefix = tree.Dos("XP/SPOOL");
  Text<12> result;
  ASSERT_TRUE(FreeName(prefix.c_str(), "0001A2B3.PKT", NameForm::Packet, result));
  EXPECT_EQ(S(result), "0001A2B4.PKT");
}

}  // namespace
