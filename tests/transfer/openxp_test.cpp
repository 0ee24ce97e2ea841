// The recipe "With OpenXP on Linux": OpenXP starts its Fido mailer as
// XP-FM.EXE through /bin/sh -c in its OwnPath, $XPHOME/.openxp, with the
// command file as it writes it there (lower-case names, LF line ends, host
// paths with "/", keys CrossPoint never writes). koppel is XP-FM.EXE by a
// link or a wrapper made by the README's commands, and beside it a real
// binkd on 127.0.0.1 polls the uplink's, another real binkd.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/binkd.h"
#include "support/netcall_util.h"
#include "support/process.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

// Where the README's examples put things; the test's tree takes its place.
const std::string ReadmeHome = "/home/hans";
const std::string OwnRel = "home/hans/.openxp";
const std::string FidoRel = "home/hans/Fido";

// koppel installed on PATH, the recipe's starting point.
const std::string InstalledRel = "usr/local/bin";

// The README's commands, run by sh exactly as they stand there.
const std::string LinkCommands =
    "cd \"$XPHOME/.openxp\"\n"
    "ln -s \"$(command -v koppel)\" XP-FM.EXE\n";
const std::string Wrapper =
    "#!/bin/sh\n"
    "exec koppel \"$@\"\n";
const std::string WrapperCommands =
    "cd \"$XPHOME/.openxp\"\n"
    "chmod +x XP-FM.EXE\n";
const std::string PathCommand = "export PATH=\"$XPHOME/.openxp:$PATH\"\n";
// OpenXP's own call of its mailer.
const std::string OpenXpCall = "XP-FM.EXE fido.cfg";

// KOPPEL.INI in OwnPath, as the README gives it for /home/hans.
const std::vector<std::string> IniLines = {
    "; KOPPEL.INI in /home/hans/.openxp",
    "Outbound=/home/hans/Fido/OutBound",
    "Inbound=/home/hans/Fido/InBound",
    "Semaphore=",
    "FlowPaths=Host",
    "2:2437/305=0985011E",
};

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Free Pascal's text files on Linux end their lines with LF alone.
std::string Lf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::string ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// How many times bytes lie under top.
size_t Copies(const fs::path& top, const std::string& bytes) {
  const auto m = kt::FilesByBytes(top);
  auto it = m.find(bytes);
  return it == m.end() ? 0 : it->second.size();
}

enum class Way { Link, Wrapper };

void PrintTo(Way w, std::ostream* os) { *os << (w == Way::Link ? "Link" : "Wrapper"); }

// OpenXP's home in a tree of the test's, koppel installed, XP-FM.EXE not
// made yet.
class OpenXpHome : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    for (const std::string& d : {OwnRel + "/files", OwnRel + "/spool", FidoRel + "/OutBound",
                                 FidoRel + "/InBound", FidoRel + "/Partial", FidoRel + "/Binkd",
                                 std::string("Uplink/Out"), std::string("Uplink/In"),
                                 std::string("Uplink/Partial"), std::string("Uplink/Binkd"),
                                 std::string("Uplink/Files"), InstalledRel})
      tree.MakeDir(d);
    fs::create_symlink(KOPPEL_BINARY, tree.Host(InstalledRel + "/koppel"));
    home = tree.Host("home/hans").string();
    own = tree.Host(OwnRel);
    fido = tree.Host(FidoRel);
    // The test's environment with koppel installed first on PATH.
    for (auto e : kt::ChildEnvironment({})) {
      if (e.rfind("PATH=", 0) == 0) e = "PATH=" + tree.Host(InstalledRel).string() + ":" + e.substr(5);
      if (e.rfind("XPHOME=", 0) != 0) env.push_back(e);
    }
    env.push_back("XPHOME=" + home);
  }

  // A script run by sh in dir; its output with the exit code.
  kt::RunResult Sh(const std::string& script, const fs::path& dir) {
    kt::Process p({"/bin/sh", "-c", script}, env, dir.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // A key for an error's pause, which no one would wait out.
    p.Feed("\r", deadline);
    return p.Finish(deadline);
  }

  // A netcall as OpenXP makes it: its shell, with OwnPath put on PATH as
  // the README says, runs /bin/sh -c "XP-FM.EXE fido.cfg" from OwnPath.
  kt::RunResult Netcall() {
    return Sh(PathCommand + "exec /bin/sh -c " + kt::ShellQuote(OpenXpCall) + "\n", own);
  }

  // OpenXP's command file, box file and xpoint2.cfg, each spelled and
  // ended as OpenXP writes them.
  void WriteOpenXpFiles(const std::vector<std::string>& sends) {
    std::vector<std::string> cfg = {
        "Language=r/usr/lib/openxp/xp-d",  // its library folder an absolute path
        "Name=Hans Punkt",
        "Address=2:2437/305.12",
        "Password=GEHEIM",
        "SN=",
        "RTS=N",
        "Line=1",
        "CommInit=Serial Port:2 Speed:115200",
        "FOSSIL=Y",
        "Baud=115200",
        "DialCommand=ATDT",
        "ConnWait=60",
        "SetTime=N",
        "cpsMin=150",
        "EMSI=Y",
        "AKA=2:2437/305.12",
        "Colors=$70 $7F $1E",
        "Text=Erwin's Box",
        "Phone=0202-305305",
        "SendEmpty=N",
        "LogNew=0471.TMP",
        "Called=2:2437/305",
        "InPath=" + own.string() + "/files/",
        "MailPath=" + own.string() + "/spool/",
        "ExtendedFilenames=Y",
    };
    for (const auto& s : sends) cfg.push_back("Send=" + s);
    tree.WriteFile(OwnRel + "/fido.cfg", Lf(cfg));
    tree.WriteFile(OwnRel + "/24370305.bfg",
                   Lf({"Boxname=2:2437/305", "Username=Hans Punkt", "Pointname=12",
                       "Domain=fidonet.org", "Passwort=GEHEIM"}));
    tree.WriteFile(OwnRel + "/xpoint2.cfg", Lf({"DefaultBox=24370305", "DefaultFidoBox=2:2437/305"}));
  }

  void WriteIni(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> lines;
    for (const auto& l : IniLines) lines.push_back(Replaced(l, ReadmeHome, home));
    lines.insert(lines.end(), extra.begin(), extra.end());
    tree.WriteFile(OwnRel + "/KOPPEL.INI", Lf(lines));
  }

  // koppel as XP-FM.EXE in OwnPath, by the README's commands.
  void MakeXpFm() {
    if (GetParam() == Way::Link) {
      kt::RunResult r = Sh(LinkCommands, tree.Root());
      ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
      ASSERT_TRUE(fs::is_symlink(own / "XP-FM.EXE"));
    } else {
      tree.WriteFile(OwnRel + "/XP-FM.EXE", Wrapper);
      kt::RunResult r = Sh(WrapperCommands, tree.Root());
      ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
      ASSERT_FALSE(fs::is_symlink(own / "XP-FM.EXE"));
    }
    ASSERT_EQ(access((own / "XP-FM.EXE").c_str(), X_OK), 0);
  }

  kt::Tree tree;
  std::string home;
  fs::path own, fido;
  std::vector<std::string> env;
};

class OpenXpRecipe : public OpenXpHome {
 protected:
  void SetUp() override {
    if (kt::BinkdProgram().empty()) {
      if (kt::BinkdRequired()) FAIL() << "binkd is not installed, and under CI its test must run";
      GTEST_SKIP() << "binkd is not installed (Debian package binkd): the recipe's test is skipped";
    }
    OpenXpHome::SetUp();
  }

  kt::Binkd::Config PointsBinkd(const std::string& uplinkAt) const {
    kt::Binkd::Config c;
    c.Dir = (fido / "Binkd").string();
    c.Addresses = {"2:2437/305.12"};
    c.Outbound = (fido / "OutBound").string();
    c.DefaultZone = 2;
    c.Inbound = (fido / "InBound").string();
    c.TempInbound = (fido / "Partial").string();
    c.Nodes = {{"2:2437/305", uplinkAt, "Geheim"}};
    return c;
  }

  // The point's binkd polls the uplink's, which listens on 127.0.0.1.
  void PollUplink() {
    kt::Binkd::Config u;
    u.Dir = tree.Host("Uplink/Binkd").string();
    u.Addresses = {"2:2437/305"};
    u.Outbound = tree.Host("Uplink/Out").string();
    u.DefaultZone = 2;
    u.Inbound = tree.Host("Uplink/In").string();
    u.TempInbound = tree.Host("Uplink/Partial").string();
    u.Nodes = {{"2:2437/305.12", "-", "Geheim"}};
    fs::remove(fs::path(u.Dir) / "binkd.log");
    fs::remove(fido / "Binkd" / "binkd.log");
    kt::Binkd uplink(u);
    std::string why;
    ASSERT_TRUE(uplink.Listen(why)) << why;
    kt::Binkd point(PointsBinkd(uplink.HostAndPort()));
    const int polled = point.Poll("2:2437/305");
    EXPECT_TRUE(uplink.SessionsEnded(1)) << uplink.Log();
    uplink.Stop();
    EXPECT_EQ(polled, 0) << point.Log();
    ASSERT_EQ(point.Sessions().size(), 1u) << point.Log();
    EXPECT_NE(point.Sessions()[0].find(", OK,"), std::string::npos) << point.Log();
  }
};

// The Language= line OpenXP writes for a library folder on an absolute
// path names no language: the texts stay German (here an error's, with
// KOPPEL.INI not yet made).
TEST_P(OpenXpHome, ItsLanguageLineKeepsTheGermanTexts) {
  ASSERT_NO_FATAL_FAILURE(MakeXpFm());
  WriteOpenXpFiles({});
  kt::RunResult r = Netcall();
  EXPECT_EQ(r.ExitCode, 9) << r.Screen << r.Stderr;
  EXPECT_NE(r.Screen.find("KOPPEL-Fehler: Fehler beim Lesen der KOPPEL.INI"), std::string::npos)
      << r.Screen;
  EXPECT_EQ(r.Stderr, "koppel: error 92: Fehler beim Lesen der KOPPEL.INI (KOPPEL.INI: file not found)\n");
}

TEST_P(OpenXpRecipe, NetmailGoesOutComesInAndWaitsWhileTheNodeIsBusy) {
  ASSERT_NO_FATAL_FAILURE(MakeXpFm());
  WriteIni();
  // OpenXP's netmail for the uplink.
  const std::string netmail = nc::LabelledPacket({2, 2437, 305, 0}, 1400, "netmail from OpenXP");
  tree.WriteFile(OwnRel + "/24153012.PKT", netmail);
  WriteOpenXpFiles({"24153012.PKT"});

  // What the uplink holds for the point: a netmail packet and an echomail
  // bundle.
  const std::string netmailIn = nc::LabelledPacket({2, 2437, 305, 12}, 1300, "netmail to the point");
  const std::string echomailIn = kt::UniqueBytes("echomail to the point", 5000);
  const std::string files = tree.Host("Uplink/Files").string();
  tree.WriteFile("Uplink/Files/1a2b3c4d.pkt", netmailIn);
  tree.WriteFile("Uplink/Files/0985011e.we0", echomailIn);
  tree.WriteFile("Uplink/Out/09850131.pnt/0000000c.flo",
                 nc::CrLf({"^" + files + "/1a2b3c4d.pkt", "^" + files + "/0985011e.we0"}));

  // 1. The netcall: koppel hands the netmail over, OpenXP marks it sent.
  kt::RunResult first = Netcall();
  ASSERT_EQ(first.ExitCode, 0) << first.Screen << first.Stderr;
  // The texts stay German: the Language= line is no language.
  EXPECT_EQ(first.Stderr, "");
  EXPECT_NE(ReadHostFile(own / "0471.TMP").find("Sent 24153012.PKT"), std::string::npos)
      << ReadHostFile(own / "0471.TMP");
  // A copy in the outbound, since OpenXP deletes what it marked sent.
  EXPECT_EQ(ReadHostFile(fido / "OutBound/09850131.flo"),
            nc::CrLf({"^" + (fido / "OutBound/24153012.PKT").string()}))
      << kt::Joined(Names(fido / "OutBound"));
  fs::remove(own / "24153012.PKT");
  WriteOpenXpFiles({});

  // 2. binkd's session: the netmail reaches the uplink once, the uplink's
  // mail the point's inbound.
  ASSERT_NO_FATAL_FAILURE(PollUplink());
  EXPECT_EQ(Copies(tree.Host("Uplink/In"), netmail), 1u) << kt::Joined(Names(tree.Host("Uplink/In")));
  EXPECT_EQ(Names(fido / "OutBound"), std::vector<std::string>{});
  EXPECT_EQ(Copies(fido / "InBound", netmailIn), 1u) << kt::Joined(Names(fido / "InBound"));

  // 3. The next netcall delivers it to MailPath, the "/" path.
  kt::RunResult second = Netcall();
  ASSERT_EQ(second.ExitCode, 0) << second.Screen << second.Stderr;
  EXPECT_EQ(ReadHostFile(own / "spool/1A2B3C4D.PKT"), netmailIn) << kt::Joined(Names(own / "spool"));
  EXPECT_EQ(ReadHostFile(own / "spool/0985011E.WE0"), echomailIn) << kt::Joined(Names(own / "spool"));
  EXPECT_EQ(Names(own / "spool").size(), 2u) << kt::Joined(Names(own / "spool"));
  EXPECT_EQ(Names(own / "files"), std::vector<std::string>{});
  EXPECT_EQ(Names(fido / "InBound"), std::vector<std::string>{});
  EXPECT_EQ(Names(own / "24370305.SPL"), std::vector<std::string>{});

  // 4. A netcall while binkd is in session with the uplink (a peer of the
  // test's that gave its address and says no more): nothing is handed
  // over, and the run ends with 2.
  const std::string later = nc::LabelledPacket({2, 2437, 305, 0}, 1100, "netmail kept back");
  tree.WriteFile(OwnRel + "/24153014.PKT", later);
  WriteOpenXpFiles({"24153014.PKT"});
  // The test does not wait out the busy wait.
  WriteIni({"BusyWait=0"});
  kt::SilentUplink uplink;
  ASSERT_NE(uplink.Port(), 0);
  {
    fs::remove(fido / "Binkd" / "binkd.log");
    kt::Binkd point(PointsBinkd("127.0.0.1:" + std::to_string(uplink.Port())));
    const pid_t client = point.StartPoll("2:2437/305");
    ASSERT_TRUE(uplink.Answer("2:2437/305")) << "binkd did not call:\n" << point.Log();
    const fs::path flag = fido / "OutBound/09850131.bsy";
    for (int i = 0; i < 400 && !fs::exists(flag); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(flag)) << "binkd in session holds no flag:\n" << point.Log();
    const auto before = kt::FilesByBytes(fido / "OutBound");

    kt::RunResult busy = Netcall();
    EXPECT_EQ(busy.ExitCode, 2) << busy.Screen << busy.Stderr;
    EXPECT_NE(ReadHostFile(own / "0471.TMP").find("Node busy, skipping 24153014.PKT"), std::string::npos)
        << ReadHostFile(own / "0471.TMP");
    EXPECT_EQ(kt::FilesByBytes(fido / "OutBound"), before);
    EXPECT_EQ(ReadHostFile(own / "24153014.PKT"), later);

    uplink.Hang();
    EXPECT_NE(kt::Binkd::AwaitPoll(client, 20), -1) << "binkd did not end; stopped";
    EXPECT_FALSE(fs::exists(flag)) << point.Log();
  }

  // 5. OpenXP kept the mail and lists it again: the next netcall hands it
  // over, and the next session takes it to the uplink, once.
  WriteIni();
  kt::RunResult again = Netcall();
  ASSERT_EQ(again.ExitCode, 0) << again.Screen << again.Stderr;
  ASSERT_NO_FATAL_FAILURE(PollUplink());
  EXPECT_EQ(Copies(tree.Host("Uplink/In"), later), 1u) << kt::Joined(Names(tree.Host("Uplink/In")));
  EXPECT_EQ(Copies(tree.Host("Uplink/In"), netmail), 1u) << kt::Joined(Names(tree.Host("Uplink/In")));
  EXPECT_EQ(Names(tree.Host("Uplink/Partial")), std::vector<std::string>{});
}

std::string WayName(const ::testing::TestParamInfo<Way>& info) {
  return info.param == Way::Link ? "Link" : "Wrapper";
}

INSTANTIATE_TEST_SUITE_P(XpFm, OpenXpHome, ::testing::Values(Way::Link, Way::Wrapper), WayName);
INSTANTIATE_TEST_SUITE_P(XpFm, OpenXpRecipe, ::testing::Values(Way::Link, Way::Wrapper), WayName);

// The README's section gives the commands and the KOPPEL.INI the recipe's
// test runs, each line as it stands here.
TEST(OpenXpReadme, TheSectionShowsWhatTheTestRuns) {
  const std::string readme = ReadHostFile(fs::path(KOPPEL_SOURCE_DIR) / "README.md");
  const size_t at = readme.find("\n## With OpenXP on Linux\n");
  ASSERT_NE(at, std::string::npos);
  const size_t end = readme.find("\n## ", at + 1);
  const std::string section = readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::vector<std::string> shown;
  for (const std::string& block : {LinkCommands, Wrapper, WrapperCommands, PathCommand}) {
    std::stringstream lines(block);
    for (std::string l; std::getline(lines, l);) shown.push_back(l);
  }
  shown.insert(shown.end(), IniLines.begin(), IniLines.end());
  for (const auto& l : shown)
    EXPECT_NE(section.find("\n    " + l + "\n"), std::string::npos) << "not in the section: " << l;
  EXPECT_NE(section.find("`/bin/sh -c \"" + OpenXpCall + "\"`"), std::string::npos);
}

}  // namespace
