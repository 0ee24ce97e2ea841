// The recipe "With binkd on Linux" run with two real binkd on 127.0.0.1:
// the point's, whose outbound is koppel's and whose inbound is koppel's
// Inbound=, and the uplink's. CrossPoint runs koppel, koppel fills the
// outbound, binkd holds the session (polled by the point or called in by
// the uplink), and the next netcall koppel sorts what binkd received. The
// point's binkd.cfg and KOPPEL.INI are README.md's, with its tree and its
// uplink put in: what the README shows is what is run. The trees lie on
// mixed-case host paths; the addresses have hex letters in net and node.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "support/binkd.h"
#include "support/netcall_util.h"

namespace {

namespace fs = std::filesystem;

struct Address {
  uint16_t Zone, Net, Node;
  std::string Text(int point = 0) const {
    std::string t = std::to_string(Zone) + ":" + std::to_string(Net) + "/" + std::to_string(Node);
    return point ? t + "." + std::to_string(point) : t;
  }
  kt::PacketAddress Packet(uint16_t point = 0) const { return {Zone, Net, Node, point}; }
};

constexpr int PointNumber = 7;

struct RecipeCase {
  const char* Name;
  Address Uplink;  // the called box; the other box is the other of the two
  bool PointPolls;  // else the uplink calls the point
  // Where the point's binkd finds koppel's flow file (under the tree).
  const char* FlowRel;
};

// CrossPoint's two Fido boxes, both with the user as point 7: 2:240/3002
// (00F0/0BBA, the main box) and 10:2748/3002 (0ABC/0BBA), in another zone.
const Address MainBox{2, 240, 3002};
const Address ZoneBox{10, 2748, 3002};

void PrintTo(const RecipeCase& c, std::ostream* os) { *os << c.Name; }

// The indented block in README.md's section "With binkd on Linux" whose
// first line is first, without its indent; "" when there is none.
std::string ReadmeBlock(const std::string& first) {
  std::ifstream in(std::string(KOPPEL_SOURCE_DIR) + "/README.md", std::ios::binary);
  const std::string indent = "    ";
  bool inSection = false, inBlock = false;
  std::string block;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = l == "## With binkd on Linux";
    }
    if (!inSection) continue;
    if (!inBlock && l != indent + first) continue;
    if (l.rfind(indent, 0) != 0) break;
    inBlock = true;
    block += l.substr(indent.size()) + "\n";
  }
  return block;
}

// What a README block names that the test's run has otherwise: every
// occurrence of From becomes To.
struct Substitution {
  std::string From, To;
};

// text with the table applied, in order; each From must occur, so that
// a README that no longer says what the test puts in fails the test
// instead of being run with its example's values.
std::string Substituted(std::string text, const std::vector<Substitution>& table) {
  for (const auto& s : table) {
    size_t at = text.find(s.From);
    EXPECT_NE(at, std::string::npos) << "the README's block no longer has \"" << s.From << "\":\n"
                                     << text;
    for (; at != std::string::npos; at = text.find(s.From, at + s.To.size()))
      text.replace(at, s.From.size(), s.To);
  }
  return text;
}

// The file the configuration's `log` line names, "" without one.
std::string LogLine(const std::string& cfg) {
  std::istringstream lines(cfg);
  for (std::string l; std::getline(lines, l);) {
    std::istringstream words(l);
    std::string keyword, file;
    if (words >> keyword >> file && keyword == "log") return file;
  }
  return "";
}

class BinkdRecipe : public ::testing::TestWithParam<RecipeCase> {
 protected:
  void SetUp() override {
    if (kt::BinkdProgram().empty()) {
      if (kt::BinkdRequired()) FAIL() << "binkd is not installed, and under CI its test must run";
      GTEST_SKIP() << "binkd is not installed (Debian package binkd): the recipe's test is skipped";
    }
  }
};

TEST_P(BinkdRecipe, MailReachesBothSidesOnceAndTheOutboundEndsEmpty) {
  const RecipeCase& c = GetParam();
  const Address other = c.Uplink.Zone == MainBox.Zone ? ZoneBox : MainBox;
  const bool calledMain = c.Uplink.Zone == MainBox.Zone;
  const std::string calledBox = calledMain ? "24003002" : "ZONE10";
  const std::string otherBox = calledMain ? "ZONE10" : "24003002";
  const std::string calledPrefix = calledMain ? "0BBA0007" : "0ABC0007";

  kt::Tree tree;
  // The point's side, spelled as its user made it.
  for (const char* d : {"Fido/OutBound", "Fido/InBound", "Fido/Partial", "Fido/Binkd", "XP/Upload",
                        "Uplink/Out", "Uplink/In", "Uplink/Partial", "Uplink/Binkd", "Uplink/Files"})
    tree.MakeDir(d);
  const std::string host = tree.Root().string();

  kt::Setup setup(tree);
  setup.Boxes.clear();
  kt::ConfigFile box;
  box.Lines = {"Boxname=" + MainBox.Text(), "Username=Hans Punkt", "Pointname=7", "Domain=fidonet.org"};
  setup.Boxes.emplace_back("24003002.BFG", box);
  box.Lines[0] = "Boxname=" + ZoneBox.Text();
  setup.Boxes.emplace_back("ZONE10.BFG", box);
  setup.Xpoint2.Set("DefaultBox=", "24003002").Set("DefaultFidoBox=", MainBox.Text());
  setup.Command.Set("Called=", c.Uplink.Text());
  setup.Command.Set("Address=", c.Uplink.Text(PointNumber)).Set("AKA=", c.Uplink.Text(PointNumber));
  // The README's KOPPEL.INI, in DOS's spelling; the host's is mixed case.
  // CrossPoint here has a second Fido box, in another zone.
  const std::string readmeIni = ReadmeBlock("; KOPPEL.INI");
  ASSERT_NE(readmeIni, "") << "README.md shows no KOPPEL.INI for binkd";
  setup.Ini->Lines = kt::SplitLines(
      Substituted(readmeIni, {{"C:\\HOME\\HANS", tree.Dos("")},
                              {"2:240/3002=0BBA0007", "2:240/3002=0BBA0007\n10:2748/3002=0ABC0007"}}));
  ASSERT_FALSE(HasFailure());

  // What CrossPoint hands over: a packet, a mail bundle, a request and a
  // file attach.
  const std::string pktOut = nc::LabelledPacket(c.Uplink.Packet(), 1500, "from the point");
  const std::string bundleOut = kt::UniqueBytes("bundle from the point", 6000);
  const std::string requestOut = "NODELIST\r\nFILES\r\n";
  const std::string attachOut = kt::UniqueBytes("attach from the point", 4000);
  tree.WriteFile("XP/4A5B6C7D.PKT", pktOut);
  tree.WriteFile("XP/00070BBA.TH1", bundleOut);
  tree.WriteFile("XP/00F00BBA.REQ", requestOut);
  tree.WriteFile("XP/Upload/Brief.Txt", attachOut);
  for (const char* e : {"4A5B6C7D.PKT", "00070BBA.TH1", "00F00BBA.REQ"}) setup.Command.Add(std::string("Send=") + e);
  setup.Command.Add("Send=" + tree.Dos("XP/UPLOAD/BRIEF.TXT"));
  tree.LayOut(setup);

  // What the uplink holds for the point: packets for the called box and
  // for the other one, a bundle of the called box, a file.
  const std::string pktIn = nc::LabelledPacket(c.Uplink.Packet(PointNumber), 1300, "to the called box");
  const std::string pktOther = nc::LabelledPacket(other.Packet(PointNumber), 900, "to the other box");
  const std::string bundleIn = kt::UniqueBytes("bundle to the point", 5000);
  const std::string fileIn = kt::UniqueBytes("a file to the point", 7000);
  tree.WriteFile("Uplink/Files/1A2B3C4D.PKT", pktIn);
  tree.WriteFile("Uplink/Files/5E6F7A8B.PKT", pktOther);
  tree.WriteFile("Uplink/Files/" + calledPrefix + ".TU0", bundleIn);
  tree.WriteFile("Uplink/Files/NodeList.Zip", fileIn);
  char flowName[64];
  std::snprintf(flowName, sizeof flowName, "Uplink/Out/%04x%04x.pnt/%08x.flo", c.Uplink.Net,
                c.Uplink.Node, PointNumber);
  tree.WriteFile(flowName, nc::CrLf({"^" + host + "/Uplink/Files/1A2B3C4D.PKT",
                                     "^" + host + "/Uplink/Files/5E6F7A8B.PKT",
                                     "^" + host + "/Uplink/Files/" + calledPrefix + ".TU0",
                                     host + "/Uplink/Files/NodeList.Zip"}));

  // 1. The netcall: koppel fills the outbound.
  kt::RunResult first = tree.Run();
  ASSERT_EQ(first.ExitCode, 0) << first.Screen << first.Stderr;
  // Spelled exactly as binkd looks for it.
  ASSERT_TRUE(fs::exists(tree.Host(c.FlowRel))) << "koppel's flow file is not where binkd looks: "
                                      << kt::Joined(kt::RegularFiles(tree.Host("Fido")));

  // 2. binkd's session. The point's binkd.cfg is the README's; the
  // uplink's the test's own.
  const std::string readmeCfg = ReadmeBlock("# binkd.cfg");
  ASSERT_NE(readmeCfg, "") << "README.md shows no binkd.cfg";
  std::vector<Substitution> pointSubs = {{"/home/hans", host}};
  if (c.Uplink.Zone != MainBox.Zone) {
    // The point's address in the uplink's zone, and that uplink.
    pointSubs.push_back({"address 2:240/3002.7@fidonet",
                         "address 2:240/3002.7@fidonet 10:2748/3002.7@fidonet"});
    pointSubs.push_back({"node 2:240/3002@fidonet", "node 10:2748/3002@fidonet"});
  }
  const std::string pointDir = host + "/Fido/Binkd";
  std::string pointLog;
  // The point's binkd.cfg with the uplink at hosts ("-" when it only
  // calls in); its log must be written by the session, the README's
  // `log` line being the only trace a poll leaves.
  auto pointBinkd = [&](const std::string& hosts) {
    std::vector<Substitution> subs = pointSubs;
    subs.push_back({"binkp.example.org", hosts});
    const std::string cfg = Substituted(readmeCfg, subs);
    pointLog = LogLine(cfg);
    EXPECT_NE(pointLog, "") << "the README's binkd.cfg has no log line:\n" << cfg;
    EXPECT_FALSE(fs::exists(pointLog)) << pointLog;
    return std::make_unique<kt::Binkd>(pointDir, cfg, pointLog);
  };
  auto logWritten = [&](const kt::Binkd& point) {
    EXPECT_NE(point.Log().find("BEGIN, binkd"), std::string::npos)
        << "the point's binkd wrote no log at " << pointLog;
  };
  kt::Binkd::Config uplinkCfg;
  uplinkCfg.Dir = host + "/Uplink/Binkd";
  uplinkCfg.Addresses = {c.Uplink.Text()};
  uplinkCfg.Outbound = host + "/Uplink/Out";
  uplinkCfg.DefaultZone = c.Uplink.Zone;
  uplinkCfg.Inbound = host + "/Uplink/In";
  uplinkCfg.TempInbound = host + "/Uplink/Partial";
  {
    std::string why;
    int polled;
    if (c.PointPolls) {
      uplinkCfg.Nodes = {{c.Uplink.Text(PointNumber), "-", "Geheim"}};
      kt::Binkd uplink(uplinkCfg);
      ASSERT_TRUE(uplink.Listen(why)) << why;
      auto made = pointBinkd(uplink.HostAndPort());
      ASSERT_FALSE(HasFailure());
      kt::Binkd& point = *made;
      polled = point.Poll(c.Uplink.Text());
      logWritten(point);
      // A poll that failed leaves the uplink nothing to wait for.
      EXPECT_TRUE(polled != 0 || uplink.SessionsEnded(1)) << uplink.Log();
      uplink.Stop();
      EXPECT_EQ(polled, 0) << point.Log();
      ASSERT_EQ(point.Sessions().size(), 1u) << point.Log();
      EXPECT_NE(point.Sessions()[0].find(", OK,"), std::string::npos) << point.Log();
      EXPECT_NE(uplink.Sessions().at(0).find(", OK,"), std::string::npos) << uplink.Log();
    } else {
      auto made = pointBinkd("-");
      ASSERT_FALSE(HasFailure());
      kt::Binkd& point = *made;
      ASSERT_TRUE(point.Listen(why)) << why;
      uplinkCfg.Nodes = {{c.Uplink.Text(PointNumber), point.HostAndPort(), "Geheim"}};
      kt::Binkd uplink(uplinkCfg);
      polled = uplink.Poll(c.Uplink.Text(PointNumber));
      EXPECT_TRUE(point.SessionsEnded(1)) << point.Log();
      point.Stop();
      logWritten(point);
      EXPECT_EQ(polled, 0) << uplink.Log();
      ASSERT_EQ(uplink.Sessions().size(), 1u) << uplink.Log();
      EXPECT_NE(uplink.Sessions()[0].find(", OK,"), std::string::npos) << uplink.Log();
      EXPECT_NE(point.Sessions().at(0).find(", OK,"), std::string::npos) << point.Log();
    }
  }

  // koppel's packet, bundle, attach and request reached the uplink byte
  // for byte, each once, and nothing else did; no partial file is left.
  const auto atUplink = kt::FilesByBytes(tree.Host("Uplink/In"));
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"packet", pktOut}, {"bundle", bundleOut}, {"request", requestOut}, {"attach", attachOut}}) {
    auto it = atUplink.find(bytes);
    EXPECT_TRUE(it != atUplink.end() && it->second.size() == 1)
        << "koppel's " << what << " at the uplink: "
        << (it == atUplink.end() ? "nowhere" : kt::Joined(it->second));
  }
  EXPECT_EQ(kt::RegularFiles(tree.Host("Uplink/In")).size(), 4u) << kt::Joined(kt::RegularFiles(tree.Host("Uplink/In")));
  EXPECT_EQ(kt::RegularFiles(tree.Host("Uplink/Partial")), std::vector<std::string>{});
  // The point's outbound is empty: copies, request, flow file and flags
  // went with the session.
  EXPECT_EQ(kt::RegularFiles(tree.Host("Fido/OutBound")), std::vector<std::string>{});
  EXPECT_EQ(kt::RegularFiles(tree.Host("Fido/Partial")), std::vector<std::string>{});
  // The file attach was sent from where it lies, and stays there.
  EXPECT_EQ(tree.ReadFile("XP/Upload/Brief.Txt"), attachOut);

  // 3. The next netcall: koppel sorts what binkd received.
  setup.Command.Remove("Send=");
  tree.WriteFile("XP/" + setup.CommandName, setup.Command.Bytes());
  kt::RunResult second = tree.Run();
  ASSERT_EQ(second.ExitCode, 0) << second.Screen << second.Stderr;
  EXPECT_EQ(tree.ReadFile("XP/SPOOL/1A2B3C4D.PKT"), pktIn);
  EXPECT_EQ(tree.ReadFile("XP/SPOOL/" + calledPrefix + ".TU0"), bundleIn);
  EXPECT_EQ(tree.ReadFile("XP/" + otherBox + ".SPL/5E6F7A8B.PKT"), pktOther);
  EXPECT_EQ(tree.ReadFile("XP/FILES/NODELIST.ZIP"), fileIn);
  EXPECT_EQ(tree.List("XP/SPOOL").size(), 2u) << kt::Joined(tree.List("XP/SPOOL"));
  EXPECT_EQ(tree.List("XP/" + otherBox + ".SPL"), std::vector<std::string>{"5E6F7A8B.PKT"});
  EXPECT_EQ(tree.List("XP/" + calledBox + ".SPL"), std::vector<std::string>{});
  EXPECT_EQ(tree.List("XP/FILES").size(), 1u) << kt::Joined(tree.List("XP/FILES"));
  EXPECT_EQ(kt::RegularFiles(tree.Host("Fido/InBound")), std::vector<std::string>{});
  EXPECT_EQ(kt::RegularFiles(tree.Host("Fido/OutBound")), std::vector<std::string>{});
  // The uplink keeps the file it sent from where it lies; its copies went.
  EXPECT_EQ(kt::RegularFiles(tree.Host("Uplink/Out")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, BinkdRecipe,
    ::testing::Values(RecipeCase{"PointPolls", MainBox, true, "Fido/OutBound/00f00bba.flo"},
                      RecipeCase{"UplinkCallsIn", MainBox, false, "Fido/OutBound/00f00bba.flo"},
                      // The zone's directory beside the outbound, as the host
                      // spells it: binkd opens it by that exact name.
                      RecipeCase{"PointPollsUplinkInAnotherZone", ZoneBox, true,
                                 "Fido/OutBound.00a/0abc0bba.flo"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
