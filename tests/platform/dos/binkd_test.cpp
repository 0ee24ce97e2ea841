// CrossPoint under DOSBox with binkd on the host: KOPPEL.EXE runs in
// DOSBox on a tree of a folder mounted as C:, with FlowPaths=Host and the
// mount's HostDrive= line; the point's real binkd on 127.0.0.1 polls the
// uplink's binkd; the next KOPPEL.EXE run hands over what binkd received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "machine.h"
#include "support/binkd.h"
#include "support/netcall_util.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

bool Missing(std::string& why) {
  if (kt::BinkdProgram().empty()) {
    if (kt::BinkdRequired()) ADD_FAILURE() << "binkd is not installed, and under CI its test must run";
    why = "binkd is not installed (Debian package binkd)";
    return true;
  }
  if (dt::KoppelExe().empty() || !fs::exists(dt::KoppelExe())) {
    if (dt::Required()) ADD_FAILURE() << "KOPPEL.EXE is not built, and under CI the DOS tests must run";
    why = "KOPPEL.EXE is not built here";
    return true;
  }
  return false;
}

// A tree laid out by its DOS paths (C:\TMP\KP...) and copied to the same
// path below a DOS machine's folder, which DOSBox mounts as C:; the host
// spells it in upper case, as DOSBox makes every name. FlowPaths=Host and
// the mount's HostDrive= line.
struct DosTree {
  dt::Machine M;
  kt::Tree Tree;
  kt::Setup Setup{Tree};
  std::string Top = Tree.Top().filename().string();
  fs::path Root = M.Host("TMP/" + Top);
  std::string Mount = M.Host("BIN").parent_path().string();
  std::string HostRoot = Mount + "/TMP/" + Top;

  DosTree() {
    M.Install(dt::KoppelExe());
    M.Install(dt::DosTool());
    Setup.Ini->Lines = {"Outbound=" + Tree.Dos("MCM/OUT"), "Inbound=" + Tree.Dos("MCM/IN"), "Semaphore=",
                        "FlowPaths=Host", "HostDrive=C:," + Mount, "2:2437/305=0985011E"};
  }
  void Copy() {
    Tree.LayOut(Setup);
    fs::create_directories(Root);
    fs::copy(Tree.Top(), Root, fs::copy_options::recursive);
  }
  // The netcall's batch: one Enter typed, KOPPEL.EXE's exit code to RC.TXT.
  std::vector<std::string> Netcall() const {
    std::vector<std::string> b = {"C:\\BIN\\DOSTOOL KEYS 1*1C0D > NUL", "cd " + Tree.Dos("XP").substr(2),
                                  "C:\\BIN\\KOPPEL.EXE FIDO.CFG"};
    for (const std::string& l : dt::ErrorlevelTo("C:\\OUT\\RC.TXT")) b.push_back(l);
    b.push_back("cd \\");
    return b;
  }
};

struct Uplink {
  const char* Name;
  kt::PacketAddress Address;  // point 0
  const char* Prefix;         // the bundle prefix of the point's mail from it
  // Where KOPPEL.EXE's flow file lies, as the host spells it; the zone's
  // directory is made there before in binkd's spelling, as the user must.
  const char* Dir;
  const char* Flow;
};

void PrintTo(const Uplink& u, std::ostream* os) { *os << u.Name; }

std::string Text(const kt::PacketAddress& a, int point = 0) {
  std::string t = std::to_string(a.Zone) + ":" + std::to_string(a.Net) + "/" + std::to_string(a.Node);
  return point ? t + "." + std::to_string(point) : t;
}

class BinkdUnderDosBox : public ::testing::TestWithParam<Uplink> {
 protected:
  void SetUp() override {
    std::string why;
    if (Missing(why)) GTEST_SKIP() << why;
  }
};

constexpr int Point = 12;

// The point 2:2437/305.12 (and 10:2748/3002.12): a packet, a request and a
// file attach go up, a packet, a bundle and a file come down.
TEST_P(BinkdUnderDosBox, MailGoesBothWaysEachItemOnce) {
  const Uplink& u = GetParam();
  DosTree d;
  kt::Tree& tree = d.Tree;
  const fs::path& root = d.Root;
  kt::ConfigFile box = d.Setup.Boxes.at(0).second;
  box.Set("Boxname=", "10:2748/3002");
  d.Setup.Boxes.emplace_back("ZONE10.BFG", box);
  d.Setup.Ini->Add("10:2748/3002=0ABC000C");
  d.Setup.Command.Set("Called=", Text(u.Address));
  const std::string pktOut = nc::LabelledPacket(u.Address, 1500, "from the point");
  const std::string requestOut = "NODELIST\r\nFILES\r\n";
  const std::string attachOut = kt::UniqueBytes("attach from the point", 4000);
  tree.WriteFile("XP/4A5B6C7D.PKT", pktOut);
  tree.WriteFile("XP/09850131.REQ", requestOut);
  tree.WriteFile("XP/UPLOAD/BRIEF.TXT", attachOut);
  tree.MakeDir("MCM/PART");
  tree.MakeDir(u.Dir);
  for (const char* e : {"4A5B6C7D.PKT", "09850131.REQ"}) d.Setup.Command.Add(std::string("Send=") + e);
  d.Setup.Command.Add("Send=" + tree.Dos("XP/UPLOAD/BRIEF.TXT"));
  d.Copy();

  // 1. The netcall: KOPPEL.EXE fills the outbound.
  RUN_MACHINE(d.M, d.Netcall());
  ASSERT_EQ(d.M.Read("RC.TXT"), "0\r\n");
  // The lines name the files by their host paths below the mount, the
  // request has none.
  const std::string flowName = u.Flow;
  const std::string node = flowName.substr(0, flowName.find('.'));
  EXPECT_EQ(ReadAll(root / u.Dir / u.Flow),
            nc::CrLf({"^" + d.HostRoot + "/" + u.Dir + "/4A5B6C7D.PKT", d.HostRoot + "/XP/UPLOAD/BRIEF.TXT"}))
      << kt::Joined(kt::RegularFiles(root / "MCM"));
  EXPECT_EQ(ReadAll(root / u.Dir / (node + ".REQ")), requestOut);

  // What the uplink holds for the point.
  const std::string pktIn = nc::LabelledPacket({u.Address.Zone, u.Address.Net, u.Address.Node, Point}, 1300,
                                               "to the point");
  const std::string bundleIn = kt::UniqueBytes("bundle to the point", 5000);
  const std::string fileIn = kt::UniqueBytes("a file to the point", 7000);
  char uplinkTemplate[] = "/tmp/kpuXXXXXX";
  ASSERT_NE(mkdtemp(uplinkTemplate), nullptr);
  const fs::path uplinkDir = uplinkTemplate;
  struct Cleanup {
    fs::path Dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } cleanup{uplinkDir};
  for (const char* dir : {"Out", "In", "Partial", "Binkd", "Binkd/point", "Files"})
    fs::create_directory(uplinkDir / dir);
  const std::string up = uplinkDir.string();
  const std::string bundleName = std::string(u.Prefix) + ".TU0";
  WriteAll(uplinkDir / "Files/1A2B3C4D.PKT", pktIn);
  WriteAll(uplinkDir / "Files" / bundleName, bundleIn);
  WriteAll(uplinkDir / "Files/NodeList.Zip", fileIn);
  char uplinkFlow[64];
  std::snprintf(uplinkFlow, sizeof uplinkFlow, "Out/%04x%04x.pnt/%08x.flo", u.Address.Net, u.Address.Node,
                Point);
  WriteAll(uplinkDir / uplinkFlow, nc::CrLf({"^" + up + "/Files/1A2B3C4D.PKT", "^" + up + "/Files/" + bundleName,
                                             up + "/Files/NodeList.Zip"}));

  // 2. The point's binkd polls the uplink, once KOPPEL.EXE has ended.
  kt::Binkd::Config uplinkCfg;
  uplinkCfg.Dir = up + "/Binkd";
  uplinkCfg.Addresses = {Text(u.Address)};
  uplinkCfg.Outbound = up + "/Out";
  uplinkCfg.DefaultZone = u.Address.Zone;
  uplinkCfg.Inbound = up + "/In";
  uplinkCfg.TempInbound = up + "/Partial";
  uplinkCfg.Nodes = {{Text(u.Address, Point), "-", "Geheim"}};
  kt::Binkd uplink(uplinkCfg);
  std::string why;
  ASSERT_TRUE(uplink.Listen(why)) << why;
  kt::Binkd::Config pointCfg;
  pointCfg.Dir = up + "/Binkd/point";
  pointCfg.Addresses = {"2:2437/305." + std::to_string(Point), "10:2748/3002." + std::to_string(Point)};
  pointCfg.Outbound = (root / "MCM/OUT").string();
  pointCfg.DefaultZone = 2;
  pointCfg.Inbound = (root / "MCM/IN").string();
  pointCfg.TempInbound = (root / "MCM/PART").string();
  pointCfg.Nodes = {{Text(u.Address), uplink.HostAndPort(), "Geheim"}};
  kt::Binkd point(pointCfg);
  EXPECT_EQ(point.Poll(Text(u.Address)), 0) << point.Log();
  EXPECT_TRUE(uplink.SessionsEnded(1)) << uplink.Log();
  uplink.Stop();
  ASSERT_EQ(point.Sessions().size(), 1u) << point.Log();
  EXPECT_NE(point.Sessions()[0].find(", OK,"), std::string::npos) << point.Log();

  // Each item reached the uplink once, and nothing else did.
  const auto atUplink = kt::FilesByBytes(uplinkDir / "In");
  for (const auto& [what, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"packet", pktOut}, {"request", requestOut}, {"attach", attachOut}}) {
    auto it = atUplink.find(bytes);
    EXPECT_TRUE(it != atUplink.end() && it->second.size() == 1)
        << "the " << what << " at the uplink: " << (it == atUplink.end() ? "nowhere" : kt::Joined(it->second));
  }
  EXPECT_EQ(kt::RegularFiles(uplinkDir / "In").size(), 3u) << kt::Joined(kt::RegularFiles(uplinkDir / "In"));
  // The copy, the request, the flow file and every flag went with the
  // session; the attach stays where it lies.
  for (const char* dir : {"MCM/OUT", u.Dir, "MCM/PART"})
    EXPECT_EQ(kt::RegularFiles(root / dir), std::vector<std::string>{}) << dir;
  EXPECT_EQ(ReadAll(root / "XP/UPLOAD/BRIEF.TXT"), attachOut);

  // 3. The next netcall: KOPPEL.EXE hands over what binkd received.
  d.Setup.Command.Remove("Send=");
  WriteAll(root / "XP/FIDO.CFG", d.Setup.Command.Bytes());
  RUN_MACHINE(d.M, d.Netcall());
  ASSERT_EQ(d.M.Read("RC.TXT"), "0\r\n");
  EXPECT_EQ(ReadAll(root / "XP/SPOOL/1A2B3C4D.PKT"), pktIn);
  EXPECT_EQ(ReadAll(root / "XP/SPOOL" / bundleName), bundleIn);
  EXPECT_EQ(ReadAll(root / "XP/FILES/NODELIST.ZIP"), fileIn);
  EXPECT_EQ(kt::RegularFiles(root / "XP/SPOOL").size(), 2u) << kt::Joined(kt::RegularFiles(root / "XP/SPOOL"));
  EXPECT_EQ(kt::RegularFiles(root / "XP/FILES").size(), 1u) << kt::Joined(kt::RegularFiles(root / "XP/FILES"));
  EXPECT_EQ(kt::RegularFiles(root / "MCM"), std::vector<std::string>{});
  EXPECT_EQ(kt::RegularFiles(uplinkDir / "Out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Uplinks, BinkdUnderDosBox,
    ::testing::Values(Uplink{"InTheOutboundsZone", {2, 2437, 305, 0}, "0985011E", "MCM/OUT",
                             "09850131.FLO"},
                      Uplink{"InAnotherZone", {10, 2748, 3002, 0}, "0ABC000C", "MCM/OUT.00a",
                             "0ABC0BBA.FLO"}),
    [](const auto& info) { return std::string(info.param.Name); });

// binkd's own busy flag, spelled in lower case, holds KOPPEL.EXE off the
// node under DOSBox as under DOS: nothing is handed over.
TEST(BinkdFlagUnderDosBox, KeepsKoppelExeOffTheNode) {
  std::string why;
  if (Missing(why)) GTEST_SKIP() << why;
  DosTree d;
  d.Setup.Ini->Add("BusyWait=0");
  d.Tree.WriteFile("XP/4A5B6C7D.PKT", nc::LabelledPacket({2, 2437, 305, 0}, 1500, "from the point"));
  d.Setup.Command.Add("Send=4A5B6C7D.PKT");
  d.Tree.WriteFile("MCM/OUT/09850131.bsy", "4711\n");
  d.Copy();
  RUN_MACHINE(d.M, d.Netcall());
  EXPECT_EQ(d.M.Read("RC.TXT"), "2\r\n");
  EXPECT_EQ(kt::RegularFiles(d.Root / "MCM/OUT"), std::vector<std::string>{"09850131.bsy"});
}

}  // namespace
