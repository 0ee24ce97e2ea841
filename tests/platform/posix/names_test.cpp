// Names in the DOS view: case-insensitive lookup, names as written, bare
// dots, short aliases for what DOS cannot hold, umlauts.
#include <set>

#include "fixture.h"

namespace hf {
namespace {

using DosNames = HostDir;

TEST_F(DosNames, FindsHostFilesWhateverTheCaseAndSeparators) {
  Put("Inbound/Mail.Pkt", "pkt");
  const std::string forms[] = {
      "INBOUND\\MAIL.PKT",
      "inbound/mail.pkt",
      "INBOUND//\\MAIL.PKT",
      DosRoot + "\\INBOUND\\MAIL.PKT",
      Root + "/Inbound/Mail.Pkt",
      Root + "/INBOUND/\\MAIL.PKT",
      "c:" + DosRoot.substr(2) + "\\inbound\\mail.pkt",
      ".\\INBOUND\\..\\INBOUND\\.\\MAIL.PKT",
  };
  for (const std::string& p : forms) {
    std::string got;
    EXPECT_EQ(DosSlurp(p, got), 0) << p;
    EXPECT_EQ(got, "pkt") << p;
  }
}

TEST_F(DosNames, ExactHostNameWinsOverOtherCases) {
  Put("foo.txt", "lower");
  Put("FOO.TXT", "upper");
  Put("Foo.txt", "mixed");
  struct { const char* Path; const char* Content; } cases[] = {
      {"foo.txt", "lower"}, {"FOO.TXT", "upper"}, {"Foo.txt", "mixed"}, {"fOO.TXT", "upper"}};
  for (auto& c : cases) {
    std::string got;
    ASSERT_EQ(DosSlurp(c.Path, got), 0) << c.Path;
    EXPECT_EQ(got, c.Content) << c.Path;
  }
  // The twins DOS cannot tell apart get aliases, each opening its own file.
  std::vector<Found> found = Find("*.*", 0x27);
  ASSERT_EQ(found.size(), 3u);
  std::set<std::string> contents;
  for (const Found& f : found) {
    EXPECT_TRUE(ValidShortName(f.Name)) << f.Name;
    std::string got;
    ASSERT_EQ(DosSlurp(f.Name, got), 0) << f.Name;
    contents.insert(got);
  }
  EXPECT_EQ(contents, (std::set<std::string>{"lower", "upper", "mixed"}));
  EXPECT_EQ(Names(found)[0], "FOO.TXT");
}

TEST_F(DosNames, NewFilesAndDirectoriesGetTheNameAsWritten) {
  ASSERT_EQ(DosMakeDir(Ref(std::string("Spool.Dir"))), 0);
  ASSERT_EQ(DosPut("Spool.Dir\\NewFile.Txt", "one"), 0);
  EXPECT_EQ(HostNames("."), std::vector<std::string>{"Spool.Dir"});
  EXPECT_EQ(HostNames("Spool.Dir"), std::vector<std::string>{"NewFile.Txt"});
  // Creating again under another case empties the same file.
  ASSERT_EQ(DosPut("SPOOL.DIR\\NEWFILE.TXT", "two"), 0);
  EXPECT_EQ(HostNames("Spool.Dir"), std::vector<std::string>{"NewFile.Txt"});
  EXPECT_EQ(Slurp(Host("Spool.Dir/NewFile.Txt")), "two");
  // A rename gives the new name as written.
  ASSERT_EQ(DosRename(Ref(std::string("spool.dir\\newfile.txt")), Ref(std::string("SPOOL.DIR\\Renamed.pkt"))), 0);
  EXPECT_EQ(HostNames("Spool.Dir"), std::vector<std::string>{"Renamed.pkt"});
}

TEST_F(DosNames, AComponentEndingInABareDotNamesTheNameWithoutIt) {
  // The main zone's outbound: C:\MCMAIL\OUTBOUND. is C:\MCMAIL\OUTBOUND.
  ASSERT_EQ(DosMakeDir(Ref(DosRoot + "\\OUTBOUND.")), 0);
  EXPECT_EQ(HostNames("."), std::vector<std::string>{"OUTBOUND"});
  EXPECT_EQ(DosMakeDir(Ref(DosRoot + "\\OUTBOUND.")), 5);
  EXPECT_EQ(DosMakeDir(Ref(DosRoot + "\\OUTBOUND")), 5);
  ASSERT_EQ(DosPut(DosRoot + "\\OUTBOUND.\\00F00005.CLO", "flow"), 0);
  ASSERT_EQ(DosMakeDir(Ref(DosRoot + "\\OUTBOUND.\\00F00005.PNT")), 0);
  EXPECT_EQ(HostNames("OUTBOUND"), (std::vector<std::string>{"00F00005.CLO", "00F00005.PNT"}));
  EXPECT_EQ(Names(Find(DosRoot + "\\OUTBOUND.\\*.CLO", 0x27)), std::vector<std::string>{"00F00005.CLO"});
  std::string got;
  EXPECT_EQ(DosSlurp("OUTBOUND.\\00F00005.CLO", got), 0);
  EXPECT_EQ(got, "flow");
  // A new file named with a bare dot has no dot either.
  ASSERT_EQ(DosPut("NOEXT.", "x"), 0);
  EXPECT_TRUE(HostExists("NOEXT"));
  EXPECT_FALSE(HostExists("NOEXT."));
}

// Host names DOS could not hold, each with its own content.
const char* const kOddNames[] = {
    "averylongname.text",  // too long
    "a.b.c",               // more than one dot
    "what?.txt",           // characters DOS forbids
    "a:b",
    "q\"uote<>|.x",
    "..\\..\\X",           // would climb out if taken literally
    "..",                  // not the parent (host name "..\\" below)
    "my file.txt",         // a blank
    "tab\tname",           // a control character
    ".profile",            // hidden, no base name
    "\xe6\x97\xa5\xe6\x9c\xac.txt",  // no code page 437 form
    "bad\xff\xfe.txt",     // not UTF-8
    "caf\xc3\xa9.dat",     // UTF-8 of a code page 437 character: fits
    "averylongname.text2",
};

TEST_F(DosNames, HostNamesDosCannotHoldGetStableShortAliases) {
  Mkdir("odd");
  int i = 0;
  for (const char* n : kOddNames) {
    std::string name = n;
    if (name == "..") name = "..\\";  // a host name cannot be ".." itself
    std::ofstream(Host("odd/") + name, std::ios::binary) << "content " << i++;
  }
  std::vector<Found> found = Find("odd\\*.*", 0x27);
  ASSERT_EQ(found.size(), std::size(kOddNames));
  std::set<std::string> names, contents;
  for (const Found& f : found) {
    EXPECT_TRUE(ValidShortName(f.Name) || f.Name == "CAF\x82.DAT") << f.Name;
    names.insert(f.Name);
    std::string got;
    ASSERT_EQ(DosSlurp("odd\\" + f.Name, got), 0) << f.Name;
    contents.insert(got);
  }
  EXPECT_EQ(names.size(), found.size());
  EXPECT_EQ(contents.size(), found.size());
  EXPECT_TRUE(names.count("CAF\x82.DAT"));  // é as code page 437, no alias
  EXPECT_TRUE(names.count("AVERYL~1.TEX"));
  EXPECT_TRUE(names.count("AVERYL~2.TEX"));

  // The same directory read afresh gives the same aliases.
  HostFs::ForgetDirectories();
  std::vector<Found> again = Find("odd\\*.*", 0x27);
  EXPECT_EQ(Names(again), Names(found));

  // Stable within the run: a newcomer that sorts first takes a new number.
  std::ofstream(Host("odd/averylongnam.text")) << "new";
  std::vector<Found> later = Find("odd\\AVERYL*.*", 0x27);
  EXPECT_EQ(Names(later), (std::vector<std::string>{"AVERYL~1.TEX", "AVERYL~2.TEX", "AVERYL~3.TEX"}));
  std::string got;
  ASSERT_EQ(DosSlurp("odd\\AVERYL~3.TEX", got), 0);
  EXPECT_EQ(got, "new");
}

TEST_F(DosNames, NothingInAHostNameActsAsSeparatorDriveOrParent) {
  Mkdir("in/deep");
  Put("X", "outside");
  std::ofstream(Host("in/deep/..\\..\\X")) << "inside";
  std::ofstream(Host("in/deep/C:X")) << "drive";
  std::vector<Found> found = Find("in\\deep\\*.*", 0x27);
  ASSERT_EQ(found.size(), 2u);
  std::set<std::string> contents;
  for (const Found& f : found) {
    EXPECT_EQ(f.Name.find('\\'), std::string::npos);
    EXPECT_EQ(f.Name.find(':'), std::string::npos);
    EXPECT_NE(f.Name.substr(0, 2), "..");
    std::string got;
    ASSERT_EQ(DosSlurp("in\\deep\\" + f.Name, got), 0);
    contents.insert(got);
    // Deleting it through its alias removes only that file.
    ASSERT_EQ(DosDelete(Ref("in\\deep\\" + f.Name)), 0);
  }
  EXPECT_EQ(contents, (std::set<std::string>{"inside", "drive"}));
  EXPECT_EQ(Slurp(Host("X")), "outside");
  EXPECT_TRUE(HostNames("in/deep").empty());
  // Written by a DOS program, the same text is a path, not a name.
  std::string got;
  EXPECT_EQ(DosSlurp("in\\deep\\..\\..\\X", got), 0);
  EXPECT_EQ(got, "outside");
}

TEST_F(DosNames, UmlautsMapBetweenUtf8AndCodePage437) {
  Put("\xc3\xa4rger.txt", "angry");  // ärger.txt in UTF-8
  // The DOS view shows ä as code page 437 0x84, a to z in upper case.
  EXPECT_EQ(Names(Find("*.TXT", 0x27)), std::vector<std::string>{"\x84RGER.TXT"});
  struct { const char* Path; } opens[] = {{"\x84RGER.TXT"}, {"\x8ERGER.TXT"}, {"\x84rger.txt"}};
  for (auto& o : opens) {
    std::string got;
    EXPECT_EQ(DosSlurp(o.Path, got), 0) << o.Path;
    EXPECT_EQ(got, "angry");
  }
  // Created from DOS, Ö and ß (0x99, 0xE1) are UTF-8 on the host.
  ASSERT_EQ(DosPut("\x99L\xe1.TXT", "oil"), 0);
  EXPECT_TRUE(HostExists("\xc3\x96L\xc3\x9f.TXT"));
  EXPECT_EQ(Slurp(Host("\xc3\x96L\xc3\x9f.TXT")), "oil");
}

TEST_F(DosNames, GraphicFormsOfControlCodesAreNoNameCharacters) {
  // The screen shows 01 as a smiley and 7F as a house; in a name they would
  // be control codes, so such names get aliases.
  struct Case {
    const char* Host;
    const char* Dos;
  } cases[] = {
      {"a\xe2\x98\xba.txt", "A_~1.TXT"},  // U+263A, the glyph of 01
      {"b\xe2\x8c\x82.txt", "B_~1.TXT"},  // U+2302, the glyph of 7F
      {"c\xe2\x86\x92.txt", "C_~1.TXT"},  // U+2192, the glyph of 1A
      {"d\xe2\x94\x80.txt", "D\xc4.TXT"},  // U+2500, a frame line: C4
  };
  for (const Case& c : cases) Put(c.Host, c.Host);
  for (const Case& c : cases) {
    std::vector<Found> found = Find(std::string(1, static_cast<char>(toupper(c.Host[0]))) + "*.TXT", 0x27);
    ASSERT_EQ(found.size(), 1u) << c.Host;
    EXPECT_EQ(found[0].Name, c.Dos) << c.Host;
    std::string got;
    ASSERT_EQ(DosSlurp(found[0].Name, got), 0) << c.Dos;
    EXPECT_EQ(got, c.Host);
  }
  std::string cp;
  EXPECT_FALSE(HostFs::Utf8ToCp437("\xe2\x98\xba", cp));
  ASSERT_TRUE(HostFs::Utf8ToCp437("\xe2\x94\x80\xc3\xa4", cp));
  EXPECT_EQ(cp, "\xc4\x84");
}

TEST_F(DosNames, LongHostComponentsCanBeWrittenInAnyCase) {
  Put("VeryLongDirectoryName/file.txt", "deep");
  std::string got;
  EXPECT_EQ(DosSlurp("VERYLONGDIRECTORYNAME\\FILE.TXT", got), 0);
  EXPECT_EQ(got, "deep");
  EXPECT_EQ(DosSlurp("VERYLO~1\\FILE.TXT", got), 0);
  EXPECT_EQ(got, "deep");
}

}  // namespace
}  // namespace hf
