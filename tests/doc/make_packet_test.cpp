// tools/make-packet.sh: the packet it writes, read back field by field,
// and its refusals of bad arguments, which leave no file behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/netcall.h"
#include "support/packet_reader.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(KOPPEL_SOURCE_DIR) + "/tools/make-packet.sh";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ToolRun {
  int ExitCode = -1;
  std::string Stdout, Stderr;
};

// The tool run by dash, as /bin/sh is on Debian, in dir; stdin from input.
ToolRun RunTool(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
  std::string command = "cd " + kt::ShellQuote(dir) + " && printf '%s' " + kt::ShellQuote(input) +
                        " | sh " + kt::ShellQuote(kTool);
  for (const auto& a : args) command += " " + kt::ShellQuote(a);
  command += " 2>" + kt::ShellQuote(dir + "/stderr.txt");
  ToolRun r;
  int status = 0;
  r.Stdout = kt::Shell(command, status);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Stderr = ReadAll(dir + "/stderr.txt");
  fs::remove(dir + "/stderr.txt");
  return r;
}

struct Addr {
  uint16_t Zone, Net, Node, Point;
};

struct GoodCase {
  const char* Name;
  std::vector<std::string> Args;  // the options, FROM, TO, TEXT; the file is added
  std::string Stdin;
  Addr From, To;
  std::string FromName, ToName, Subject, Password;
  std::string Text;  // the message's text after the kludges, CP437, CR line ends
  std::string Origin;  // the MSGID's address
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.Name; }

class MakePacket : public ::testing::TestWithParam<GoodCase> {};

TEST_P(MakePacket, WritesOneNetmailInAType2PlusPacket) {
  const GoodCase& c = GetParam();
  kt::ScratchDir scratch;
  scratch.Make(false);
  std::vector<std::string> args = c.Args;
  args.push_back("OUT.PKT");
  const std::time_t before = std::time(nullptr);
  const ToolRun r = RunTool(scratch.Root, args, c.Stdin);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout + r.Stderr, "");

  std::string why;
  const auto p = kt::ReadPacket(ReadAll(scratch.Root + "/OUT.PKT"), why);
  ASSERT_TRUE(p.has_value()) << why;
  EXPECT_EQ(p->Type, 2);
  EXPECT_EQ(p->CapWord, 0x0001) << "type 2+";
  EXPECT_EQ(p->CapValidation, 0x0100) << "the capability word byte-swapped";
  EXPECT_EQ(p->ProductLow, 0xFE);
  EXPECT_EQ(p->ProductHigh, 0);
  EXPECT_EQ(p->OrigZone, c.From.Zone);
  EXPECT_EQ(p->OrigZone2, c.From.Zone);
  EXPECT_EQ(p->OrigNet, c.From.Net);
  EXPECT_EQ(p->OrigNode, c.From.Node);
  EXPECT_EQ(p->OrigPoint, c.From.Point);
  EXPECT_EQ(p->DestZone, c.To.Zone);
  EXPECT_EQ(p->DestZone2, c.To.Zone);
  EXPECT_EQ(p->DestNet, c.To.Net);
  EXPECT_EQ(p->DestNode, c.To.Node);
  EXPECT_EQ(p->DestPoint, c.To.Point);
  EXPECT_EQ(p->AuxNet, 0);
  EXPECT_EQ(p->Password, c.Password);

  ASSERT_EQ(p->Messages.size(), 1u);
  const kt::ReadMessage& m = p->Messages[0];
  EXPECT_EQ(m.OrigNode, c.From.Node);
  EXPECT_EQ(m.OrigNet, c.From.Net);
  EXPECT_EQ(m.DestNode, c.To.Node);
  EXPECT_EQ(m.DestNet, c.To.Net);
  EXPECT_EQ(m.Attribute, 1) << "private";
  EXPECT_EQ(m.From, c.FromName);
  EXPECT_EQ(m.To, c.ToName);
  EXPECT_EQ(m.Subject, c.Subject);

  // The header's moment is the message's, local time, within the run.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  ASSERT_LT(p->Month, 12);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02u %s %02u  %02u:%02u:%02u", p->Day, kMonths[p->Month],
                p->Year % 100, p->Hour, p->Minute, p->Second);
  EXPECT_EQ(m.DateTime, stamp);
  std::tm t{};
  t.tm_year = p->Year - 1900;
  t.tm_mon = p->Month;
  t.tm_mday = p->Day;
  t.tm_hour = p->Hour;
  t.tm_min = p->Minute;
  t.tm_sec = p->Second;
  t.tm_isdst = -1;
  const std::time_t written = std::mktime(&t);
  EXPECT_GE(written, before - 1);
  EXPECT_LE(written, after + 1);

  // Kludges for the addresses and the character set, then the text.
  std::string kludges = "\x01INTL " + std::to_string(c.To.Zone) + ":" + std::to_string(c.To.Net) + "/" +
                        std::to_string(c.To.Node) + " " + std::to_string(c.From.Zone) + ":" +
                        std::to_string(c.From.Net) + "/" + std::to_string(c.From.Node) + "\r";
  if (c.To.Point) kludges += "\x01TOPT " + std::to_string(c.To.Point) + "\r";
  if (c.From.Point) kludges += "\x01" "FMPT " + std::to_string(c.From.Point) + "\r";
  ASSERT_EQ(m.Text.rfind(kludges, 0), 0u) << m.Text;
  const std::string rest = m.Text.substr(kludges.size());
  const std::string msgid = "\x01MSGID: " + c.Origin + " ";
  ASSERT_EQ(rest.rfind(msgid, 0), 0u) << rest;
  const size_t serialEnd = rest.find('\r');
  ASSERT_NE(serialEnd, std::string::npos);
  const std::string serial = rest.substr(msgid.size(), serialEnd - msgid.size());
  EXPECT_EQ(serial.size(), 8u);
  EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
  EXPECT_EQ(rest.substr(serialEnd + 1), "\x01" "CHRS: CP437 2\r" + c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakePacket,
    ::testing::Values(
        GoodCase{"UplinkToItsPoint",
                 {"-t", "Hans Punkt", "-s", "Willkommen", "2:2437/305", "2:2437/305.12", "Hallo Hans!"},
                 "", {2, 2437, 305, 0}, {2, 2437, 305, 12},
                 "Sysop", "Hans Punkt", "Willkommen", "", "Hallo Hans!\r", "2:2437/305"},
        GoodCase{"PointToItsUplinkWithAPassword",
                 {"-f", "Hans Punkt", "-p", "Geheim", "2:240/3002.7", "2:240/3002", "Test"},
                 "", {2, 240, 3002, 7}, {2, 240, 3002, 0},
                 "Hans Punkt", "Sysop", "Test", "Geheim", "Test\r", "2:240/3002.7"},
        // The extremes of a 16-bit field, and numbers with leading zeros,
        // which are decimal.
        GoodCase{"ExtremeAndZeroPaddedNumbers",
                 {"-p", "12345678", "65535:65535/65535.65535", "0:0/00.0", "x"},
                 "", {65535, 65535, 65535, 65535}, {0, 0, 0, 0},
                 "Sysop", "Sysop", "Test", "12345678", "x\r", "65535:65535/65535.65535"},
        GoodCase{"LeadingZerosAreNotOctal",
                 {"02:0240/03008", "2:0240/0010.09", "y"},
                 "", {2, 240, 3008, 0}, {2, 240, 10, 9},
                 "Sysop", "Sysop", "Test", "", "y\r", "2:240/3008"},
        // UTF-8 in, code page 437 out; lines end with CR.
        GoodCase{"UmlautsAndLinesFromStandardInput",
                 {"-f", kt::U8(u8"Jürgen Müller"), "-s", kt::U8(u8"Grüße"), "1:105/42", "2:2437/305.12", "-"},
                 kt::U8(u8"Grüße aus Köln,\nzweite Zeile\n"), {1, 105, 42, 0}, {2, 2437, 305, 12},
                 "J\x81rgen M\x81ller", "Sysop", "Gr\x81\xE1" "e", "",
                 "Gr\x81\xE1" "e aus K\x94ln,\rzweite Zeile\r", "1:105/42"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct BadCase {
  const char* Name;
  std::vector<std::string> Args;
  const char* Says;     // on standard error, after "make-packet: "
  bool AddFile = true;  // OUT.PKT after Args
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.Name; }

class MakePacketRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(MakePacketRefuses, WithExitCode2AMessageAndTheUsageLineAndNoFile) {
  const BadCase& c = GetParam();
  kt::ScratchDir scratch;
  scratch.Make(false);
  std::vector<std::string> args = c.Args;
  if (c.AddFile) args.push_back("OUT.PKT");
  const ToolRun r = RunTool(scratch.Root, args);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_NE(r.Stderr.find(std::string("make-packet: ") + c.Says), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("\nusage: make-packet [-f FROMNAME]"), std::string::npos) << r.Stderr;
  EXPECT_FALSE(fs::exists(scratch.Root + "/OUT.PKT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakePacketRefuses,
    ::testing::Values(
        BadCase{"TooFewArguments", {"2:2437/305", "2:2437/305.12"}, "four arguments wanted, 3 given"},
        BadCase{"TooManyArguments", {"2:1/2", "2:1/3", "x", "y"}, "four arguments wanted, 5 given"},
        BadCase{"NoNode", {"2:2437", "2:2437/305.12", "x"}, "\"2:2437\" is not a Fido address"},
        BadCase{"NoZone", {"2437/305", "2:2437/305.12", "x"}, "\"2437/305\" is not a Fido address"},
        BadCase{"ANumberAbove65535", {"2:2437/65536", "2:2437/305.12", "x"},
                "2:2437/65536: \"65536\" is not a number of 0 to 65535"},
        BadCase{"ADomain", {"2:2437/305@fidonet", "2:2437/305.12", "x"},
                "2:2437/305@fidonet: \"305@fidonet\" is not a number"},
        BadCase{"AnEmptyPart", {"2:/305", "2:2437/305.12", "x"}, "2:/305: \"\" is not a number"},
        BadCase{"ANegativeNumber", {"2:2437/305", "2:-1/305.12", "x"}, "2:-1/305.12: \"-1\" is not a number"},
        BadCase{"TwoPoints", {"2:2437/305", "2:2437/305.1.2", "x"}, "2:2437/305.1.2: \"1.2\" is not a number"},
        BadCase{"AnEmptyText", {"2:2437/305", "2:2437/305.12", ""}, "the text is empty"},
        BadCase{"AnEuroSign", {"2:2437/305", "2:2437/305.12", "5 \xE2\x82\xAC"},
                "text: not UTF-8, or a character that code page 437 lacks"},
        BadCase{"NotUtf8", {"2:2437/305", "2:2437/305.12", "K\xF6ln"}, "text: not UTF-8"},
        BadCase{"ACarriageReturn", {"2:2437/305", "2:2437/305.12", "a\rb"}, "text: holds a carriage return"},
        BadCase{"ALongPassword", {"-p", "123456789", "2:1/2", "2:1/3", "x"}, "PASSWORD: more than 8"},
        BadCase{"ALongName", {"-t", std::string(36, 'n'), "2:1/2", "2:1/3", "x"}, "TONAME: more than 35"},
        BadCase{"ALongSubject", {"-s", std::string(72, 's'), "2:1/2", "2:1/3", "x"}, "SUBJECT: more than 71"},
        BadCase{"AnEmptyName", {"-f", "", "2:1/2", "2:1/3", "x"}, "a name is empty"},
        BadCase{"AnUnknownOption", {"-q", "2:1/2", "2:1/3", "x"}, "-q: no such option"},
        BadCase{"AnOptionWithoutValue", {"-f"}, "-f wants a value", false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(MakePacketFile, AnExistingFileIsNotReplacedNorAMissingFolderMade) {
  kt::ScratchDir scratch;
  scratch.Make(false);
  std::ofstream(scratch.Root + "/OLD.PKT") << "old";
  ToolRun r = RunTool(scratch.Root, {"2:1/2", "2:1/3", "x", "OLD.PKT"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Stderr.find("make-packet: OLD.PKT exists already; not replaced"), std::string::npos) << r.Stderr;
  EXPECT_EQ(ReadAll(scratch.Root + "/OLD.PKT"), "old");

  r = RunTool(scratch.Root, {"2:1/2", "2:1/3", "x", "NEW/IN.PKT"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Stderr.find("make-packet: NEW: no such directory"), std::string::npos) << r.Stderr;
  EXPECT_FALSE(fs::exists(scratch.Root + "/NEW"));
}

TEST(MakePacketFile, TheOptionMinusHShowsTheUsageOnStandardOutput) {
  kt::ScratchDir scratch;
  scratch.Make(false);
  const ToolRun r = RunTool(scratch.Root, {"-h"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Stdout.rfind("usage: make-packet [-f FROMNAME] [-t TONAME] [-s SUBJECT] [-p PASSWORD] FROM TO TEXT FILE\n", 0),
            0u)
      << r.Stdout;
  for (const char* option : {"  -f, -t ", "  -s ", "  -p ", "  TEXT ", "  FILE "})
    EXPECT_NE(r.Stdout.find(option), std::string::npos) << option;
}

}  // namespace
