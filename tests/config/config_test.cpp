#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fatal.h"
#include "gateway/config/config.h"
#include "platform/services.h"
#include "platform/posix/host_fs.h"
#include "support/temp_dir.h"

namespace {

std::string S(StrRef r) { return std::string(r.Ptr, r.Len); }

// The command line of a run: the program and the command file.
void SetCommandArgument(const std::string& path) {
  static std::string program = "koppel", arg;
  static char* argv[3];
  arg = path;
  argv[0] = program.data();
  argv[1] = arg.data();
  argv[2] = nullptr;
  HostFs::SetCommandLine(2, argv);
}

class ConfigTest : public gt::TempDirTest {
 protected:
  void SetUp() override {
    gt::TempDirTest::SetUp();
    ClearConfiguration();
  }
  static std::string Repeat(char c, size_t n) { return std::string(n, c); }
};

// --- Box files and XPOINT2.CFG ---------------------------------------------

class BoxFilesTest : public ConfigTest {
 protected:
  // One box file as CrossPoint writes it, the box named after net and node.
  void WriteBox(const std::string& name, const std::string& boxname) {
    WriteFile(name, Lines({"Boxname=" + boxname, "Username=Hans Punkt", "Pointname=12",
                           "Domain=fidonet.org", "EXTFIDONAME=" + boxname}));
  }
  void WriteXpoint2(const std::string& defaultFidoBox) {
    WriteFile("XPOINT2.CFG", Lines({"# CrossPoint configuration", "DefaultBox=24370305",
                                    "DefaultFidoBox=" + defaultFidoBox, "Editor=*intern*"}));
  }
  int IndexOf(const std::string& boxName) {
    for (int i = 1; i <= BoxTable.Count; ++i)
      if (S(BoxTable.Entry[i].BoxName) == boxName) return i;
    return 0;
  }
};

TEST_F(BoxFilesTest, FidoBoxesAsCrossPointWritesThem) {
  WriteBox("24370305.BFG", "2:2437/305");
  WriteFile("ZCON.BFG", Lines({"Boxname=ZCONNECT", "Username=hans"}));
  WriteFile("fido.bfg", Lines({"boxNAME=2:240/1.7"}));  // lower-case host name
  WriteFile("NOTE.TXT", Lines({"Boxname=2:240/9"}));
  WriteXpoint2("2:2437/305");
  ReadBoxFiles();
  ASSERT_EQ(BoxTable.Count, 2);
  int a = IndexOf("24370305"), b = IndexOf("FIDO");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_TRUE(SameAddress(BoxTable.Entry[a].Address, FidoAddress{2, 2437, 305, 0}));
  EXPECT_TRUE(SameAddress(BoxTable.Entry[b].Address, FidoAddress{2, 240, 1, 7}));
  EXPECT_TRUE(BoxTable.Entry[a].BundlePrefix.Empty());
  ReadMainBox();
  EXPECT_EQ(MainBoxIndex, a);
}

TEST_F(BoxFilesTest, TheLastBoxnameLineOfAFileDecides) {
  WriteFile("A.BFG", Lines({"BOXNAME=2:240/1", "Boxname=ZCONNECT"}));
  WriteFile("B.BFG", Lines({"Boxname=ZCONNECT", "BOXNAME=2:240/2"}));
  WriteFile("C.BFG", Lines({"Username=no box name at all"}));
  WriteFile("D.BFG", "");
  WriteFile("E.BFG", Lines({"Boxname=2:240/3 "}));  // a trailing blank: no address
  ReadBoxFiles();
  ASSERT_EQ(BoxTable.Count, 1);
  EXPECT_EQ(S(BoxTable.Entry[1].BoxName), "B");
  EXPECT_TRUE(SameAddress(BoxTable.Entry[1].Address, FidoAddress{2, 240, 2, 0}));
}

TEST_F(BoxFilesTest, SameAddressTwiceMakesTheLaterEntryTheMainBox) {
  WriteBox("FIDO.BFG", "2:240/1");
  WriteBox("FIDO2.BFG", "2:240/1");
  WriteBox("OTHER.BFG", "2:240/2");
  WriteXpoint2("2:240/1");
  ReadBoxFiles();
  ReadMainBox();
  ASSERT_EQ(BoxTable.Count, 3);
  EXPECT_EQ(MainBoxIndex, std::max(IndexOf("FIDO"), IndexOf("FIDO2")));
}

TEST_F(BoxFilesTest, TheLastMatchingDefaultFidoBoxLineDecides) {
  WriteBox("A.BFG", "2:240/1");
  WriteBox("B.BFG", "2:240/2");
  WriteFile("XPOINT2.CFG", Lines({"DefaultFidoBox=2:240/2", "defaultfidobox=2:240/1",
                                  "DEFAULTFIDOBOX=9:9/9", "DefaultFidoBox=kein Fido"}));
  ReadBoxFiles();
  ReadMainBox();
  EXPECT_EQ(MainBoxIndex, IndexOf("A"));
}

TEST_F(BoxFilesTest, ReadsStartAfresh) {
  WriteBox("A.BFG", "2:240/1");
  WriteXpoint2("2:240/1");
  ReadBoxFiles();
  ReadBoxFiles();
  ReadMainBox();
  EXPECT_EQ(BoxTable.Count, 1);
  EXPECT_EQ(MainBoxIndex, 1);
}

TEST_F(BoxFilesTest, TwentyFidoBoxesFitBesideOtherBoxes) {
  for (int i = 1; i <= 20; ++i) WriteBox("BOX" + std::to_string(i) + ".BFG", "2:240/" + std::to_string(i));
  WriteFile("ZCON.BFG", Lines({"Boxname=ZCONNECT"}));
  WriteFile("UUCP.BFG", Lines({"Boxname=uucp.example.org"}));
  ReadBoxFiles();
  EXPECT_EQ(BoxTable.Count, 20);
}

TEST_F(BoxFilesTest, MoreFidoBoxesThanTheTableHoldsAreRefused) {
  for (int i = 1; i <= 21; ++i) WriteBox("BOX" + std::to_string(i) + ".BFG", "2:240/" + std::to_string(i));
  EXPECT_FATAL(ReadBoxFiles(), 90, 9);
}

TEST_F(BoxFilesTest, HiddenAndReadOnlyBoxFilesAreFound) {
  WriteBox(".HIDDEN.BFG", "2:240/1");  // a dot name is a hidden file
  WriteBox("LOCKED.BFG", "2:240/2");
  std::filesystem::permissions(Root + "/LOCKED.BFG", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  ReadBoxFiles();
  ASSERT_EQ(BoxTable.Count, 2);
  std::vector<int32_t> nodes;
  for (int i = 1; i <= BoxTable.Count; ++i) nodes.push_back(BoxTable.Entry[i].Address.Node);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<int32_t>{1, 2}));
  EXPECT_NE(IndexOf("LOCKED"), 0);
}

TEST_F(BoxFilesTest, NoBoxFileIsAnError) {
  MakeDir("X.BFG");  // a directory is no box file
  WriteXpoint2("2:240/1");
  EXPECT_FATAL(ReadBoxFiles(), 93, 9);
}

TEST_F(BoxFilesTest, MainBoxErrors) {
  WriteBox("A.BFG", "2:240/1");
  WriteFile("Z.BFG", Lines({"Boxname=ZCONNECT"}));
  ReadBoxFiles();
  EXPECT_FATAL(ReadMainBox(), 91, 9);  // no XPOINT2.CFG
  WriteXpoint2("2:240/2");
  EXPECT_FATAL(ReadMainBox(), 94, 9);
  WriteFile("XPOINT2.CFG", Lines({"# CrossPoint configuration", "DefaultBox=A"}));
  EXPECT_FATAL(ReadMainBox(), 94, 9);
  WriteXpoint2("2:240/1.0 ");
  EXPECT_FATAL(ReadMainBox(), 94, 9);
  WriteXpoint2("2:240/1.0");
  ReadMainBox();
  EXPECT_EQ(MainBoxIndex, 1);
}

TEST_F(BoxFilesTest, NoFidoBoxMeansNoMainBox) {
  WriteFile("Z.BFG", Lines({"Boxname=ZCONNECT"}));
  WriteXpoint2("2:240/1");
  ReadBoxFiles();
  EXPECT_EQ(BoxTable.Count, 0);
  EXPECT_FATAL(ReadMainBox(), 94, 9);
}

// --- The netcall command file ----------------------------------------------

class CommandFileTest : public ConfigTest {
 protected:
  // What CrossPoint writes, with the lines a test adds at the end.
  void WriteCommand(const std::vector<std::string>& extra, bool standard = true) {
    std::string bytes;
    if (standard)
      bytes = Lines({"# CrossPoint XP-FM netcall", "", "Language=D", "Name=Hans Punkt",
                     "Address=2:2437/305.12", "Password=GEHEIM", "SN=0", "RTS=N", "Line=1",
                     "FOSSIL=Y", "Baud=38400", "DialCommand=ATDT", "ConnWait=60", "EMSI=Y",
                     "AKA=2:2437/305.12"});
    for (const std::string& l : extra) bytes += l + "\r\n";
    WriteFile("FIDO.CFG", bytes);
    SetCommandArgument("fido.cfg");
  }
  std::vector<std::string> SendEntries() {
    std::vector<std::string> v;
    for (int i = 1; i <= SendList.Count; ++i) v.push_back(S(SendList.Entry[i]));
    return v;
  }
};

TEST_F(CommandFileTest, ACrossPointNetcall) {
  WriteCommand({"Colors=$70 $7F $7E", "Text=Fido-Boss", "Phone=02437-305", "SendEmpty=N",
                "LogNew=0471.TMP", "Called=2:2437/305", "InPath=C:\\XP\\FILES\\",
                "MailPath=C:\\XP\\SPOOL\\", "ExtendedFilenames=Y", "Send=24153012.PKT",
                "Send=449BFEDB.TH1", "Send=09850131.REQ", "Send=C:\\FILES\\NODEDIFF.A23"});
  ReadCommandFile();
  EXPECT_EQ(FrameColour, 0x70);
  EXPECT_EQ(TitleColour, 0x7F);
  EXPECT_EQ(LogWindowColour, 0x7E);
  EXPECT_EQ(S(NetcallText), "Fido-Boss");
  EXPECT_EQ(S(NetcallPhone), "02437-305");
  EXPECT_EQ(S(LogFileName), "0471.TMP");
  EXPECT_TRUE(SameAddress(CalledAddress, FidoAddress{2, 2437, 305, 0}));
  EXPECT_EQ(S(GatewaySettings.InPath), "C:\\XP\\FILES\\");
  EXPECT_EQ(S(GatewaySettings.MailPath), "C:\\XP\\SPOOL\\");
  EXPECT_FALSE(ExtendedFileNames);  // CrossPoint's Y is not J
  EXPECT_EQ(SendEntries(), (std::vector<std::string>{"24153012.PKT", "449BFEDB.TH1",
                                                     "09850131.REQ", "C:\\FILES\\NODEDIFF.A23"}));
}

TEST_F(CommandFileTest, AbsentKeysKeepTheirStartValues) {
  WriteCommand({}, false);  // an empty file
  ReadCommandFile();
  EXPECT_EQ(FrameColour, 15);
  EXPECT_EQ(TitleColour, 0);
  EXPECT_EQ(LogWindowColour, 0);
  EXPECT_TRUE(SameAddress(CalledAddress, FidoAddress{0, 0, 0, 0}));
  EXPECT_EQ(SendList.Count, 0);
  EXPECT_TRUE(NetcallText.Empty());
  EXPECT_TRUE(LogFileName.Empty());
  EXPECT_TRUE(GatewaySettings.InPath.Empty());
  EXPECT_FALSE(ExtendedFileNames);
}

TEST_F(CommandFileTest, ValuesAreTakenAsTheyStandAndCut) {
  const std::string long100 = "C:\\" + Repeat('D', 97);
  WriteCommand({"Text= two  blanks ", "LOGNEW=C:\\XP\\NETCALL.LOG", "inpath=" + long100,
                "MailPath=" + long100 + "X", "Phone=", "Send=" + long100,
                "Text=later wins=yes"});
  ReadCommandFile();
  EXPECT_EQ(S(NetcallText), "later wins=yes");
  EXPECT_EQ(S(LogFileName), "C:\\XP\\NETCAL");
  EXPECT_EQ(S(GatewaySettings.InPath), long100.substr(0, 79));
  EXPECT_EQ(S(GatewaySettings.MailPath), long100.substr(0, 79));
  EXPECT_EQ(SendEntries(), std::vector<std::string>{long100.substr(0, 79)});
  EXPECT_TRUE(NetcallPhone.Empty());
  // A cut path is marked, never to be used as one (LogNew= has its own
  // rule of 12 characters).
  EXPECT_TRUE(GatewaySettings.InPathCut);
  EXPECT_TRUE(GatewaySettings.MailPathCut);
  EXPECT_TRUE(SendList.Cut[1]);
}

TEST_F(CommandFileTest, PathsOf79CharactersFitAndLongerOnesAreMarkedCut) {
  const std::string p79 = "C:\\" + Repeat('P', 72) + ".PKT", p80 = p79 + "X";
  WriteCommand({"InPath=" + p79, "MailPath=" + p80, "Send=" + p79, "Send=" + p80, "Send=A.PKT"});
  ReadCommandFile();
  EXPECT_FALSE(GatewaySettings.InPathCut);
  EXPECT_TRUE(GatewaySettings.MailPathCut);
  ASSERT_EQ(SendList.Count, 3);
  EXPECT_FALSE(SendList.Cut[1]);
  EXPECT_TRUE(SendList.Cut[2]);
  EXPECT_FALSE(SendList.Cut[3]);
  WriteCommand({"InPath=" + p80, "InPath=" + p79});
  ReadCommandFile();
  EXPECT_FALSE(GatewaySettings.InPathCut);  // the later line decides
}

TEST_F(CommandFileTest, ALineLongerThan255CharactersGivesItsFirst255) {
  const std::string text = Repeat('a', 240) + Repeat('b', 60);
  WriteCommand({"Text=" + text, "LogNew=X.LOG"});
  ReadCommandFile();
  EXPECT_EQ(S(NetcallText), text.substr(0, 250));
  EXPECT_EQ(S(LogFileName), "X.LOG");  // the next line is read as a line
}

TEST_F(CommandFileTest, ALineIsHandledByItsOwnKeyOnly) {
  WriteCommand({"Text=Send=C:\\A.PKT", "Phone=Called=nonsense", "SendEmpty=J", "Send=C:\\B.PKT",
                "Sendx=C:\\C.PKT", " Send=C:\\D.PKT"});
  ReadCommandFile();
  EXPECT_EQ(S(NetcallText), "Send=C:\\A.PKT");
  EXPECT_EQ(S(NetcallPhone), "Called=nonsense");
  EXPECT_EQ(SendEntries(), std::vector<std::string>{"C:\\B.PKT"});
}

TEST_F(CommandFileTest, ExtendedFileNamesOnlyForAnUpperCaseJ) {
  const std::pair<const char*, bool> cases[] = {
      {"JA", true}, {"J", true}, {"j", false}, {"N", false}, {"Y", false}, {"", false}, {" J", false}};
  for (const auto& c : cases) {
    ExtendedFileNames = !c.second;
    WriteCommand({std::string("ExtendedFilenames=") + c.first}, false);
    ReadCommandFile();
    EXPECT_EQ(ExtendedFileNames, c.second) << c.first;
  }
}

TEST_F(CommandFileTest, ColoursTakeTheLowEightBits) {
  const struct {
    const char* Value;
    int Frame, Title, Log;
  } cases[] = {
      {"15 7 3", 15, 7, 3},   {"271 0 0", 15, 0, 0},    {"$70 $7F $7E", 0x70, 0x7F, 0x7E},
      {"-1 +2 $1FF", 255, 2, 255}, {"0 0  5", 0, 0, 5},  // leading blanks of the third
  };
  for (const auto& c : cases) {
    WriteCommand({std::string("COLORS=") + c.Value}, false);
    ReadCommandFile();
    EXPECT_EQ(FrameColour, c.Frame) << c.Value;
    EXPECT_EQ(TitleColour, c.Title) << c.Value;
    EXPECT_EQ(LogWindowColour, c.Log) << c.Value;
  }
}

TEST_F(CommandFileTest, ColoursThatDoNotConvertAreAnError) {
  for (const char* value :
       {"15 7", "15  7 3", "15 7 3 ", " 15 7 3", "", "15", "a 1 2", "1 2 3 4", "1 2 x"}) {
    SCOPED_TRACE(value);
    WriteCommand({std::string("Colors=") + value});
    EXPECT_FATAL(ReadCommandFile(), 95, 9);
  }
}

TEST_F(CommandFileTest, ColoursConvertedBeforeAFailureKeepTheirValues) {
  WriteCommand({"Colors=$1E 12"});
  EXPECT_EXIT(
      {
        gt::PrepareFatalChild();
        // FatalError draws its box in the frame colour: it must be the new one.
        static ExitProc next;
        next = ExitProcedure();
        SetExitProcedure([] {
          SetExitProcedure(next);
          std::fprintf(stderr, "[colours %d %d]\n", FrameColour, TitleColour);
        });
        ReadCommandFile();
      },
      ::testing::ExitedWithCode(9), "\\[colours 30 0\\]");
}

TEST_F(CommandFileTest, CalledMustBeAnAddress) {
  WriteCommand({"Called=2:2437/305.12"});
  ReadCommandFile();
  EXPECT_TRUE(SameAddress(CalledAddress, FidoAddress{2, 2437, 305, 12}));
  for (const char* value : {"2:240", "", "2:240/5@fidonet", "2:240/5 "}) {
    SCOPED_TRACE(value);
    WriteCommand({std::string("Called=") + value});
    EXPECT_FATAL(ReadCommandFile(), 95, 9);
  }
}

TEST_F(CommandFileTest, AMissingCommandFileIsAnError) {
  SetCommandArgument("NOSUCH.CFG");
  EXPECT_FATAL(ReadCommandFile(), 95, 9);
}

// CrossPoint's standard file says Language=D; the lines a test adds come
// after it, so the last one counts.
TEST_F(CommandFileTest, ALanguageLineThatBeginsWithEAsksForEnglish) {
  const struct {
    std::vector<std::string> Lines;
    bool English;
  } cases[] = {
      {{}, false},
      {{"Language=E"}, true},
      {{"language=e"}, true},
      {{"LANGUAGE=English"}, true},
      {{"Language=E", "Language=D"}, false},
      {{"Language=D", "Language=E"}, true},
      {{"Language="}, false},
      {{"Language= E"}, false},
      {{" Language=E"}, false},
      {{"Language:E"}, false},
      {{"Language=r/usr/lib/openxp/xp-e"}, false},
      {{"Text=Language=E"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines.empty() ? "only Language=D" : c.Lines.back());
    WriteCommand(c.Lines);
    EXPECT_EQ(CommandFileAsksEnglish(), c.English);
  }
  WriteCommand({"Language=E"}, false);
  EXPECT_TRUE(CommandFileAsksEnglish());
}

// The first look reports nothing and ends nothing; error 95 comes at its
// usual place.
TEST_F(CommandFileTest, ACommandFileThatCannotBeOpenedKeepsGerman) {
  SetCommandArgument("NOSUCH.CFG");
  EXPECT_FALSE(CommandFileAsksEnglish());
  SetCommandArgument("/?");
  EXPECT_FALSE(CommandFileAsksEnglish());
  WriteFile("FIDO.CFG", "Language=E\r\n");
  SetCommandArgument("NODIR\\FIDO.CFG");
  EXPECT_FALSE(CommandFileAsksEnglish());
}

TEST_F(CommandFileTest, TwoHundredFilesToSendFit) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 200; ++i) lines.push_back("Send=" + std::to_string(i) + ".PKT");
  WriteCommand(lines);
  ReadCommandFile();
  ASSERT_EQ(SendList.Count, 200);
  EXPECT_EQ(S(SendList.Entry[1]), "1.PKT");
  EXPECT_EQ(S(SendList.Entry[200]), "200.PKT");
  // A second read starts with an empty list.
  WriteCommand({"Send=A.PKT"});
  ReadCommandFile();
  EXPECT_EQ(SendEntries(), std::vector<std::string>{"A.PKT"});
}

TEST_F(CommandFileTest, MoreFilesToSendThanTheListHoldsAreRefused) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 201; ++i) lines.push_back("Send=" + std::to_string(i) + ".PKT");
  WriteCommand(lines);
  EXPECT_FATAL(ReadCommandFile(), 95, 9);
}

// --- KOPPEL.INI ------------------------------------------------------------

class SettingsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    AddBox("FIDO", {2, 240, 1, 0});
    AddBox("NETZ2", {2, 240, 2, 0});
  }
  void AddBox(const char* name, FidoAddress a) {
    BoxEntry& e = BoxTable.Entry[++BoxTable.Count];
    e.Address = a;
    e.BoxName = name;
    e.BundlePrefix.Clear();
  }
  // The directories and the boxes' lines, then what a test adds.
  void WriteIni(const std::vector<std::string>& lines, bool withDirectories = true) {
    std::string bytes = Lines({"; KOPPEL: McMail's directories"});
    if (withDirectories) bytes += Lines({"Outbound=C:\\MCMAIL\\OUT\\", "Inbound=C:\\MCMAIL\\IN\\"});
    for (const std::string& l : lines) bytes += l + "\r\n";
    WriteFile("KOPPEL.INI", bytes);
  }
  std::string Prefix(int i) { return S(BoxTable.Entry[i].BundlePrefix); }
  std::string Inbound(int i) { return S(GatewaySettings.Inbound[i]); }
  std::string Flag(int i) { return S(GatewaySettings.SemaphoreNames[i]); }
};

TEST_F(SettingsTest, AnIniAsUsersWriteIt) {
  GatewaySettings.InPath = "C:\\XP\\FILES\\";
  WriteIni({"semaphore=C:\\MCMAIL\\SEMA\\", "2:240/1=0000F0A1", "2:240/2=0000f0a2",
            "CrashFlavour=Immediate", "Flags=MCMSCAN.ALL,KOPPEL.NOW"});
  ReadGatewaySettings();
  EXPECT_EQ(S(GatewaySettings.Outbound), "C:\\MCMAIL\\OUT");
  EXPECT_EQ(InboundCount, 1);
  EXPECT_EQ(Inbound(1), "C:\\MCMAIL\\IN\\");
  EXPECT_EQ(S(GatewaySettings.SemaphoreDir), "C:\\MCMAIL\\SEMA");
  EXPECT_EQ(Flag(1), "MCMSCAN.ALL");
  EXPECT_EQ(Flag(2), "KOPPEL.NOW");
  EXPECT_EQ(Flag(3), "");
  EXPECT_EQ(S(GatewaySettings.FlowFlavour), "ILO");
  EXPECT_EQ(Prefix(1), "0000F0A1");
  EXPECT_EQ(Prefix(2), "0000f0a2");
  EXPECT_EQ(S(GatewaySettings.InPath), "C:\\XP\\FILES\\");  // not touched here
}

TEST_F(SettingsTest, StartValuesWhenKeysAreAbsent) {
  GatewaySettings.FlowFlavour = "ILO";
  GatewaySettings.SemaphoreNames[1] = "OLD";
  GatewaySettings.SemaphoreNames[2] = "OLD2";
  GatewaySettings.SemaphoreDir = "C:\\OLD";
  WriteIni({"2:240/1=A", "2:240/2=B"});
  ReadGatewaySettings();
  EXPECT_EQ(Flag(1), "MCMSCAN.ALL");
  EXPECT_EQ(Flag(2), "");
  EXPECT_EQ(Flag(3), "");
  EXPECT_EQ(S(GatewaySettings.FlowFlavour), "CLO");
  EXPECT_TRUE(GatewaySettings.SemaphoreDir.Empty());
}

TEST_F(SettingsTest, AddressLinesAgainstTheBoxes) {
  const struct {
    std::vector<std::string> Lines;
    int Error;  // 0: accepted
    const char *Prefix1, *Prefix2;
  } cases[] = {
      {{"2:240/1=0000F0A1", "2:240/2=0000F0A2"}, 0, "0000F0A1", "0000F0A2"},
      {{"2:240/1=0000F0A1"}, 97, "", ""},
      {{"2:240/1=0000F0A1", "2:240/2=0000F0A2", "2:240/1=0000F0A1"}, 97, "", ""},
      // Two lines for one box and none for the other: the pair count fits,
      // but the other box would claim every bundle with its empty prefix.
      {{"2:240/1=0000F0A1", "2:240/1=0000F0A3"}, 97, "", ""},
      {{"2:240/1=0000F0A1", "2:240/2=0000F0A2", "2:240/3=0000F0A3"}, 0, "0000F0A1", "0000F0A2"},
      {{"2:240/1=0123456789AB", "2:240/2=X=Y"}, 0, "01234567", "X=Y"},
      {{"2:240/1=", "2:240/2=B"}, 0, "", "B"},
      {{"2:240/1 =A", "2:240/2=B"}, 97, "", ""},
      {{"2:240/1", "2:240/2=B"}, 97, "", ""},
      {{"$2:$F0/$1=A", "2:240/2.0=B"}, 0, "A", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines.front() + " ... " + c.Lines.back());
    BoxTable.Entry[1].BundlePrefix.Clear();
    BoxTable.Entry[2].BundlePrefix.Clear();
    WriteIni(c.Lines);
    if (c.Error) {
      EXPECT_FATAL(ReadGatewaySettings(), 97, 9);
    } else {
      ReadGatewaySettings();
      EXPECT_EQ(Prefix(1), c.Prefix1);
      EXPECT_EQ(Prefix(2), c.Prefix2);
    }
  }
}

TEST_F(SettingsTest, ALineForAnAddressTwoBoxesShareCountsForBoth) {
  AddBox("FIDO3", {2, 240, 2, 0});
  WriteIni({"2:240/1=A", "2:240/2=B"});
  ReadGatewaySettings();
  EXPECT_EQ(Prefix(2), "B");
  EXPECT_EQ(Prefix(3), "B");
}

TEST_F(SettingsTest, ChecksComeInTheirOrder) {
  WriteIni({}, false);
  EXPECT_FATAL(ReadGatewaySettings(), 97, 9);
  WriteIni({"2:240/1=A", "2:240/2=B"}, false);
  EXPECT_FATAL(ReadGatewaySettings(), 99, 9);
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=C:\\OUT"}, false);
  EXPECT_FATAL(ReadGatewaySettings(), 98, 9);
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=C:\\OUT", "Inbound=", "Inbound=C:\\IN"}, false);
  EXPECT_FATAL(ReadGatewaySettings(), 98, 9);
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=", "Inbound=C:\\IN"}, false);
  EXPECT_FATAL(ReadGatewaySettings(), 99, 9);
}

TEST_F(SettingsTest, AMissingIniIsAnError) { EXPECT_FATAL(ReadGatewaySettings(), 92, 9); }

TEST_F(SettingsTest, PathsAreNormalised) {
  const std::string in79 = "C:\\" + Repeat('I', 76);
  WriteIni({"2:240/1=A", "2:240/2=B", "OUTBOUND=C:\\OUT\\", "Inbound=D:\\IN", "Inbound=",
            "Inbound=" + in79, "SEMAPHORE=\\"},
           false);
  ReadGatewaySettings();
  EXPECT_EQ(S(GatewaySettings.Outbound), "C:\\OUT");
  ASSERT_EQ(InboundCount, 3);
  EXPECT_EQ(Inbound(1), "D:\\IN\\");
  EXPECT_EQ(Inbound(2), "\\");
  EXPECT_EQ(Inbound(3), in79);
  // Its "\" did not fit: the inbound is marked cut, never searched.
  EXPECT_TRUE(GatewaySettings.InboundCut[3]);
  EXPECT_FALSE(GatewaySettings.InboundCut[1] || GatewaySettings.InboundCut[2]);
  EXPECT_TRUE(GatewaySettings.SemaphoreDir.Empty());

  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=C:\\MCMAIL\\OUT\\\\", "Semaphore=C:\\S",
            "Inbound=C:\\IN", "INBOUND=D:\\IN\\", "Outbound= C:\\X " + Repeat('y', 100)},
           false);
  ReadGatewaySettings();
  EXPECT_EQ(S(GatewaySettings.Outbound), (" C:\\X " + Repeat('y', 100)).substr(0, 79));
  EXPECT_TRUE(GatewaySettings.OutboundCut);
  EXPECT_EQ(S(GatewaySettings.SemaphoreDir), "C:\\S");
  EXPECT_FALSE(GatewaySettings.SemaphoreDirCut);
  ASSERT_EQ(InboundCount, 2);
  EXPECT_EQ(Inbound(1), "C:\\IN\\");
  EXPECT_EQ(Inbound(2), "D:\\IN\\");
}

TEST_F(SettingsTest, ChecksSeeThePathsBeforeTheyAreNormalised) {
  // A lone backslash is an outbound given: the inbound's check comes first.
  // An empty first inbound fails although it would become "\".
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=\\", "Inbound="}, false);
  EXPECT_FATAL(ReadGatewaySettings(), 98, 9);
}

// The root would leave the outbound empty once its "\" goes: CrossPoint's
// own directory, where the mailer never looks. Refused as no outbound.
TEST_F(SettingsTest, AnOutboundAtADrivesRootIsRefused) {
  for (const char* value : {"\\", "C:\\", "c:", "/", "C:/"}) {
    SCOPED_TRACE(value);
    WriteIni({"2:240/1=A", "2:240/2=B", std::string("Outbound=") + value, "Inbound=C:\\IN"}, false);
    EXPECT_FATAL(ReadGatewaySettings(), 99, 9);
  }
  for (const char* value : {"\\OUT", "C:\\OUT\\", "OUT", ".", "C:OUT"}) {
    SCOPED_TRACE(value);
    WriteIni({"2:240/1=A", "2:240/2=B", std::string("Outbound=") + value, "Inbound=C:\\IN"}, false);
    ReadGatewaySettings();
    EXPECT_FALSE(GatewaySettings.Outbound.Empty());
  }
}

TEST_F(SettingsTest, OnlyOneBackslashIsRemoved) {
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=C:\\MCMAIL\\OUT\\\\", "Semaphore=C:\\SEMA\\\\",
            "Inbound=C:\\IN"},
           false);
  ReadGatewaySettings();
  EXPECT_EQ(S(GatewaySettings.Outbound), "C:\\MCMAIL\\OUT\\");
  EXPECT_EQ(S(GatewaySettings.SemaphoreDir), "C:\\SEMA\\");
}

// A directory fits when it does without the "\" that goes at its end, and
// an inbound when it does with the one it gets there.
TEST_F(SettingsTest, DirectoriesThatDoNotFitAreMarkedCut) {
  const std::string d79 = "C:\\" + Repeat('D', 76);
  const std::string d78 = d79.substr(0, 78);
  const struct {
    std::string Outbound, Semaphore, Inbound;
    bool OutboundCut, SemaphoreCut, InboundCut;
  } cases[] = {
      {d79, d79, d78, false, false, false},
      {d79 + "\\", d79 + "\\", d79.substr(0, 78) + "\\", false, false, false},
      {d79 + "X", d79 + "X\\", d79, true, true, true},
      {d79 + "\\\\", "C:\\S", d79 + "\\", true, false, true},
  };
  for (const auto& c : cases) {
    WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=" + c.Outbound, "Semaphore=" + c.Semaphore,
              "Inbound=" + c.Inbound},
             false);
    ReadGatewaySettings();
    EXPECT_EQ(GatewaySettings.OutboundCut, c.OutboundCut) << c.Outbound;
    EXPECT_EQ(GatewaySettings.SemaphoreDirCut, c.SemaphoreCut) << c.Semaphore;
    EXPECT_EQ(GatewaySettings.InboundCut[1], c.InboundCut) << c.Inbound;
  }
}

TEST_F(SettingsTest, FourInboundDirectoriesFit) {
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=C:\\OUT", "Inbound=C:\\I1", "Inbound=C:\\I2",
            "Inbound=C:\\I3", "Inbound=C:\\I4"},
           false);
  ReadGatewaySettings();
  ASSERT_EQ(InboundCount, 4);
  EXPECT_EQ(Inbound(4), "C:\\I4\\");
}

TEST_F(SettingsTest, MoreInboundDirectoriesThanTheTableHoldsAreRefused) {
  WriteIni({"2:240/1=A", "2:240/2=B", "Outbound=C:\\OUT", "Inbound=C:\\I1", "Inbound=C:\\I2",
            "Inbound=C:\\I3", "Inbound=C:\\I4", "Inbound=C:\\I5"},
           false);
  EXPECT_FATAL(ReadGatewaySettings(), 92, 9);
}

TEST_F(SettingsTest, FlagsSplitAtCommas) {
  const struct {
    const char* Value;
    const char *N1, *N2, *N3;
  } cases[] = {
      {"A.SEM,B.SEM", "A.SEM", "B.SEM", "old3"},
      {"A,B,C,D", "A", "B", "C"},
      {"", "", "old2", "old3"},
      {"ONLY.ONE", "ONLY.ONE", "old2", "old3"},
      {" A , B", " A ", " B", "old3"},
      {",,", "", "", ""},
      {"A,", "A", "", "old3"},
      // A name is cut to 12 characters, as a file name is when read.
      {"VERYLONGNAME.SEMA,X", "VERYLONGNAME", "X", "old3"},
      {"ABCDEFGH.SEMX", "ABCDEFGH.SEM", "old2", "old3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    // FLAGS= comes after a first FLAGS= line that set all three names.
    WriteIni({"2:240/1=A", "2:240/2=B", "Flags=old1,old2,old3", std::string("FLAGS=") + c.Value});
    ReadGatewaySettings();
    EXPECT_EQ(Flag(1), c.N1);
    EXPECT_EQ(Flag(2), c.N2);
    EXPECT_EQ(Flag(3), c.N3);
  }
}

TEST_F(SettingsTest, CrashFlavourFromTheFirstLetter) {
  const std::pair<const char*, const char*> cases[] = {
      {"immediate", "ILO"}, {"Normal", "CLO"}, {"f", "FLO"}, {"Crash", "CLO"},
      {"", "CLO"},          {"I", "ILO"},      {" I", "CLO"}, {"Hold", "CLO"},
  };
  for (const auto& c : cases) {
    WriteIni({"2:240/1=A", "2:240/2=B", "CrashFlavour=F", std::string("CRASHFLAVOUR=") + c.first});
    ReadGatewaySettings();
    EXPECT_EQ(S(GatewaySettings.FlowFlavour), c.second) << c.first;
  }
}

// "Host" in any case makes the flow-file lines host paths; anything else,
// and no line, keeps them as McMail reads them. The last line decides.
TEST_F(SettingsTest, FlowPathsHostOrAsMcMailReadsThem) {
  const struct {
    std::vector<std::string> Lines;
    bool Host;
  } cases[] = {
      {{}, false},
      {{"FlowPaths=Host"}, true},
      {{"FLOWPATHS=HOST"}, true},
      {{"flowpaths=host"}, true},
      {{"FlowPaths=DOS"}, false},
      {{"FlowPaths="}, false},
      {{"FlowPaths=Hostile"}, false},
      {{"FlowPaths= Host"}, false},
      {{"FlowPaths=Host", "FlowPaths=DOS"}, false},
      {{"FlowPaths=DOS", "FlowPaths=Host"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {"2:240/1=A", "2:240/2=B"};
    lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
    GatewaySettings.HostFlowPaths = !c.Host;  // each read starts afresh
    WriteIni(lines);
    ReadGatewaySettings();
    EXPECT_EQ(GatewaySettings.HostFlowPaths, c.Host) << (c.Lines.empty() ? "no line" : c.Lines.back());
  }
}

// HostDrive= names the host folder an emulator mounts a drive from: a
// letter in any case, ":", "," and an absolute host folder, which keeps its
// case and loses one trailing "/". A later line for a drive replaces its
// folder; up to four drives. Any other value is ignored and named. Every
// read starts with none.
TEST_F(SettingsTest, HostDrivesAsTheEmulatorMountsThem) {
  using Drives = std::vector<std::pair<char, std::string>>;
  const std::string warn = "koppel: warning: KOPPEL.INI, line 6: ";
  const struct {
    std::vector<std::string> Lines;
    Drives Want;
    std::string Stderr;
  } cases[] = {
      {{}, {}, ""},
      {{"HostDrive=C:,/home/hans/dos"}, {{'C', "/home/hans/dos"}}, ""},
      {{"HOSTDRIVE=d:,/srv/Fido Tree/"}, {{'D', "/srv/Fido Tree"}}, ""},
      {{"hostdrive=C:,/"}, {{'C', ""}}, ""},
      {{"HostDrive=C:,/a", "HostDrive=c:,/b"}, {{'C', "/b"}}, ""},
      {{"HostDrive=C:,/c", "HostDrive=D:,/d", "HostDrive=E:,/e", "HostDrive=F:,/f"},
       {{'C', "/c"}, {'D', "/d"}, {'E', "/e"}, {'F', "/f"}},
       ""},
      {{"HostDrive=C:,/c", "HostDrive=D:,/d", "HostDrive=E:,/e", "HostDrive=F:,/f", "HostDrive=G:,/g",
        "HostDrive=C:,/again"},
       {{'C', "/again"}, {'D', "/d"}, {'E', "/e"}, {'F', "/f"}},
       "koppel: warning: KOPPEL.INI, line 10: HostDrive=G:,/g: a fifth drive, ignored\n"},
      {{"HostDrive=C:/home/hans/dos"}, {}, warn + "HostDrive=C:/home/hans/dos: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C,/home"}, {}, warn + "HostDrive=C,/home: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=1:,/home"}, {}, warn + "HostDrive=1:,/home: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C:,home/dos"}, {}, warn + "HostDrive=C:,home/dos: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C:,"}, {}, warn + "HostDrive=C:,: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive="}, {}, warn + "HostDrive=: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C:, /home"}, {}, warn + "HostDrive=C:, /home: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C:,/home/\thans"}, {},
       warn + "HostDrive=C:,/home/\thans: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C:,/" + std::string(128, 'x')}, {},
       // The line is named by its first 80 characters.
       warn + "HostDrive=C:,/" + std::string(66, 'x') + "...: not a drive, a comma and a host folder, ignored\n"},
      {{"HostDrive=C:,/" + std::string(126, 'x') + "/"}, {{'C', "/" + std::string(126, 'x')}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines.empty() ? "no line" : c.Lines.back());
    for (HostDriveRecord& d : HostDrive::Drives) {  // left from another read
      d.Letter = 'Z';
      d.Folder = "/left";
    }
    std::vector<std::string> lines = {"2:240/1=A", "2:240/2=B"};
    lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
    WriteIni(lines);
    testing::internal::CaptureStderr();
    ReadGatewaySettings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.Stderr);
    Drives got;
    for (const HostDriveRecord& d : HostDrive::Drives)
      if (d.Letter != '\0') got.emplace_back(d.Letter, S(d.Folder));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Want);
  }
}

}  // namespace

// The lines KOPPEL.INI may hold: its keys in any case, address lines,
// comments and empty lines; anything else is ignored with a warning.
TEST(SettingsLines, KnownAndUnknownLines) {
  struct Case {
    const char* Line;
    bool Known;
  };
  const Case cases[] = {
      {"Outbound=C:\\MCMAIL\\OUT", true},
      {"INBOUND=C:\\IN", true},
      {"semaphore=", true},
      {"Flags=A,B", true},
      {"CrashFlavour=Immediate", true},
      {"FlowPaths=Host", true},
      {"HostDrive=C:,/home/hans/dos", true},
      {"BusyWait=30", true},
      {"BusyAge=12", true},
      {"2:2437/305=0985011E", true},
      {"2:2437/305.12=0985011E", true},
      {"2:9999/1=00000000", true},  // no box of that address: still an address line
      {"; a comment", true},
      {"", true},
      {"Outbond=C:\\MCMAIL\\OUT", false},
      {" Outbound=C:\\MCMAIL\\OUT", false},
      {"Outbound C:\\MCMAIL\\OUT", false},
      {"# a comment in another file's style", false},
      {"2:2437=0985011E", false},
      {"2:2437/305", false},
      {"Inbound", false},
      {"[koppel]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KnownSettingsLine(c.Line), c.Known) << c.Line;
}

TEST_F(SettingsTest, UnknownLinesAreNamedOnStandardErrorAndIgnored) {
  WriteIni({"2:240/1=0000F0A1", "Outbond=C:\\ELSEWHERE", "", "2:240/2=0000F0A2", "; fine",
            "  Flags=X.SEM"});
  testing::internal::CaptureStderr();
  ReadGatewaySettings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "koppel: warning: KOPPEL.INI, line 5: Outbond=C:\\ELSEWHERE: unknown line, ignored\n"
            "koppel: warning: KOPPEL.INI, line 9:   Flags=X.SEM: unknown line, ignored\n");
  // Read as before: the lines change nothing.
  EXPECT_EQ(S(GatewaySettings.Outbound), "C:\\MCMAIL\\OUT");
  EXPECT_EQ(Flag(1), "MCMSCAN.ALL");
  EXPECT_EQ(Prefix(2), "0000F0A2");
}

// A known key with a value the run cannot use keeps its default, and the
// line is named: a user who wrote "BusyWait=1m" learns that 30 s hold.
TEST_F(SettingsTest, ValuesThatCannotBeUsedKeepTheDefaultAndAreNamed) {
  WriteIni({"2:240/1=0000F0A1", "2:240/2=0000F0A2", "BusyWait=1m", "BusyAge=-1", "BusyAge=70000",
            "FlowPaths=Hots", "FlowPaths=dos", "BusyWait=0"});
  testing::internal::CaptureStderr();
  ReadGatewaySettings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "koppel: warning: KOPPEL.INI, line 6: BusyWait=1m: not a number of 0 to 65535, the default kept\n"
            "koppel: warning: KOPPEL.INI, line 7: BusyAge=-1: not a number of 0 to 65535, the default kept\n"
            "koppel: warning: KOPPEL.INI, line 8: BusyAge=70000: not a number of 0 to 65535, the default "
            "kept\n"
            "koppel: warning: KOPPEL.INI, line 9: FlowPaths=Hots: neither DOS nor Host, DOS kept\n");
  EXPECT_EQ(GatewaySettings.BusyWait, 0);
  EXPECT_EQ(GatewaySettings.BusyAge, 12);
  EXPECT_FALSE(GatewaySettings.HostFlowPaths);
}

TEST_F(SettingsTest, AKnownFileGivesNoWarning) {
  WriteIni({"2:240/1=0000F0A1", "2:240/2=0000F0A2", "Semaphore=C:\\SEMA", "Flags=A.SEM",
            "CrashFlavour=Normal", ""});
  testing::internal::CaptureStderr();
  ReadGatewaySettings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
