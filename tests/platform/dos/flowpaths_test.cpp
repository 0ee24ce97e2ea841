// FlowPaths=Host under DOS without a HostDrive= line, where KOPPEL.EXE
// knows of no other host: it accepts the line and writes into the outbound
// what it writes without it, the lines as McMail reads them and McMail's
// upper-case names.
#include <gtest/gtest.h>

#include "harness.h"
#include "support/netcall_util.h"
#include "support/packet.h"

namespace {

// The same netcall twice, once with the line: packets, a bundle, a
// request and a file attach to a point in another zone, so that the
// zone's and the point's directories are made too.
dt::Scenario Netcall(const char* name, bool hostLine) {
  dt::Scenario s;
  s.Name = name;
  s.Prepare = [hostLine](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket({10, 240, 3002, 7}, 1200));
    t.WriteFile("XP/449BFEDB.TH1", nc::Bytes(5000, 'B'));
    t.WriteFile("XP/00F00BBA.REQ", "NODELIST\r\nFILES\r\n");
    t.WriteFile("XP/UPLOAD/BRIEF.TXT", nc::Bytes(3000, 'A'));
    for (const char* e : {"24153012.PKT", "449BFEDB.TH1", "00F00BBA.REQ"})
      setup.Command.Add(std::string("Send=") + e);
    setup.Command.Add("Send=" + t.Dos("XP/UPLOAD/BRIEF.TXT"));
    setup.Command.Set("Called=", "10:240/3002.7");
    if (hostLine) setup.Ini->Add("FlowPaths=Host");
  };
  return s;
}

TEST(FlowPathsUnderDos, HostWritesWhatDosWrites) {
  dt::Differential d({Netcall("without the line", false), Netcall("FlowPaths=Host", true)});
  RUN_DIFFERENTIAL(d);
  // Without the line both builds agree, as every differential run.
  d.Compare(0);
  const dt::Result& plain = d.Dos(0);
  const dt::Result& host = d.Dos(1);
  EXPECT_EQ(plain.ExitCode, 0);
  EXPECT_EQ(host.ExitCode, 0);
  // The trees lie in folders of their own: their DOS names differ in the
  // lines that name them.
  const std::string plainRoot = d.TreeOf(0).Dos("");
  const std::string hostRoot = d.TreeOf(1).Dos("");
  auto underOutbound = [](const std::map<std::string, dt::Entry>& tree) {
    std::map<std::string, dt::Entry> out;
    for (const auto& [key, e] : tree)
      if (key.rfind("MCM/OUT", 0) == 0) out[key] = e;
    return out;
  };
  const auto want = underOutbound(plain.Tree);
  const auto got = underOutbound(host.Tree);
  ASSERT_FALSE(want.empty());
  for (const auto& [key, e] : want) {
    auto it = got.find(key);
    if (it == got.end()) {
      ADD_FAILURE() << key << " is missing with FlowPaths=Host";
      continue;
    }
    // Spelled as DOS spells it, in upper case.
    EXPECT_EQ(it->second.Name, e.Name);
    std::string bytes = e.Bytes;
    for (size_t at = bytes.find(plainRoot); at != std::string::npos;
         at = bytes.find(plainRoot, at + hostRoot.size()))
      bytes.replace(at, plainRoot.size(), hostRoot);
    EXPECT_EQ(it->second.Bytes, bytes) << key;
  }
  for (const auto& [key, e] : got)
    if (!want.count(key)) ADD_FAILURE() << key << " is there only with FlowPaths=Host";
}

}  // namespace
