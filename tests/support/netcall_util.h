// Helpers of the netcall tests: the phases' log lines with the clock taken
// out, flow files as bytes, directory contents.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/crosspoint.h"
#include "support/netcall.h"
#include "support/packet.h"

namespace nc {

// Time texts as "HH:MM:SS"; the seconds and rate of a transfer line as
// "Ss" and "Rcps" (a move can cross a second boundary).
inline std::string Mask(const std::string& line) {
  static const std::regex transfer(R"(; (-?\d+)b, \d+s, \d+cps$)");
  std::string s = kt::MaskTime(line, 2);
  return std::regex_replace(s, transfer, "; $1b, Ss, Rcps");
}

// The log lines the phases wrote: after the eight header lines, up to the
// completion line (or the errorlevel line, which is kept).
inline std::vector<std::string> PhaseLines(const kt::Tree& tree) {
  std::vector<std::string> all = tree.LogLines(), out;
  for (size_t i = 8; i < all.size(); ++i) {
    std::string m = Mask(all[i]);
    if (m == "+ HH:MM:SS  mail transfer completed" || m == "- HH:MM:SS  exiting") continue;
    out.push_back(m);
  }
  return out;
}

inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

inline std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

// A small tmpfs over rel (which must exist); false where mounting is not
// possible. Unmounted by the destructor. more: further options ("nr_inodes=2"),
// flags: the mount's (MS_RDONLY).
struct SmallDisk {
  std::string Where;
  bool Mounted = false;
  SmallDisk(const kt::Tree& tree, const std::string& rel, const char* size, const char* more = "",
            unsigned long flags = 0) {
    Where = tree.Host(rel).string();
    std::string opts = std::string("size=") + size + (*more ? "," : "") + more;
    Mounted = mount("tmpfs", Where.c_str(), "tmpfs", flags, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (Mounted) umount2(Where.c_str(), MNT_DETACH);
  }
};

// A second Fido box, 2:2400/10 with the bundle prefix 0000F001 (written in
// lower case, which the prefix test ignores), beside the standard main box
// 2:2437/305 with 0985011E.
inline void SecondBox(kt::Setup& setup) {
  kt::ConfigFile box;
  box.Lines = {"Boxname=2:2400/10", "Username=Hans Punkt", "Pointname=3", "Domain=fidonet.org"};
  setup.Boxes.emplace_back("24000010.BFG", box);
  setup.Ini->Add("2:2400/10=0000f001");
}

// A box whose net differs from 2400 by 65536: no 16-bit packet header
// matches it.
inline void BigNetBox(kt::Setup& setup) {
  kt::ConfigFile box;
  box.Lines = {"Boxname=2:67936/10"};
  setup.Boxes.emplace_back("NETZBIG.BFG", box);
  setup.Ini->Add("2:67936/10=1111AAAA");
}

// Name and contents of every file under rel (relative to the tree), sorted.
inline std::vector<std::pair<std::string, std::string>> Contents(const kt::Tree& tree,
                                                                 const std::string& rel) {
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& n : tree.List(rel)) v.emplace_back(n, tree.ReadFile(rel + "/" + n));
  return v;
}

// A packet to dest whose bytes carry label, so that no other file has them.
inline std::string LabelledPacket(kt::PacketAddress dest, size_t size, const std::string& label) {
  std::string p = kt::BuildPacket(dest, size);
  p.replace(100, label.size(), label);
  return p;
}

// The sample netcall of the tests of runs cut short: to 2:2437/305 two
// packets, a bundle, a request and a file attach; in McMail's inbound a
// packet and a bundle for each of the two boxes, and a file.
inline void SampleNetcall(kt::CrossPoint& xp) {
  using Kind = kt::CrossPoint::Kind;
  SecondBox(xp.Config());
  const kt::PacketAddress boss{2, 2437, 305, 0}, second{2, 2400, 10, 0};
  xp.Send(Kind::Copy, "XP/24153012.PKT", LabelledPacket(boss, 1200, "first packet"));
  xp.Send(Kind::Copy, "XP/24153014.PKT", LabelledPacket(boss, 800, "second packet"));
  xp.Send(Kind::Copy, "XP/449BFEDB.TH1", kt::UniqueBytes("bundle sent", 5000));
  xp.Send(Kind::Request, "XP/09850131.REQ", "NODELIST\r\nFILES\r\n");
  xp.Send(Kind::Attach, "XP/UPLOAD/BRIEF.TXT", kt::UniqueBytes("attach", 3000));
  const std::vector<std::string> mail = {"XP/SPOOL", "TAKEN/SPOOL"};
  xp.Receive("MCM/IN/0000000A.PKT", LabelledPacket(second, 700, "inbound second"),
             {"XP/24000010.SPL"});
  xp.Receive("MCM/IN/0000000B.PKT", LabelledPacket(boss, 900, "inbound main"), mail);
  xp.Receive("MCM/IN/0985011E.MO1", kt::UniqueBytes("bundle main", 4500), mail);
  xp.Receive("MCM/IN/0000F001.TUA", kt::UniqueBytes("bundle second", 2500), {"XP/24000010.SPL"});
  xp.Receive("MCM/IN/NODELIST.ZIP", kt::UniqueBytes("nodelist", 6000), {"XP/FILES", "TAKEN/FILES"});
}

// The sample netcall with FlowPaths=Host.
inline void HostSampleNetcall(kt::CrossPoint& xp) {
  SampleNetcall(xp);
  xp.HostFlowPaths();
}

// The sample netcall to 2:2437/306 in crash flavour, into an outbound that
// McMail has not emptied: a FLO ending in a byte 26 that the CLO takes
// over, a packet and a bundle of the names CrossPoint's have, a request.
inline void BusySampleNetcall(kt::CrossPoint& xp) {
  SampleNetcall(xp);
  xp.Config().Command.Set("Called=", "2:2437/306");
  xp.Config().Ini->Add("CrashFlavour=Crash");
  xp.FlowFile("MCM/OUT/09850132.CLO");
  const std::string out = xp.Files().Dos("MCM/OUT") + ".\\";
  xp.WaitingLowerKind("MCM/OUT/09850132.FLO", "^" + out + "0001A2B3.PKT\r\n\x1a");
  xp.Waiting("MCM/OUT/0001A2B3.PKT", kt::UniqueBytes("McMail's packet", 300));
  xp.Waiting("MCM/OUT/24153012.PKT", kt::UniqueBytes("McMail's namesake", 400));
  xp.Waiting("MCM/OUT/449BFEDB.TH1", kt::UniqueBytes("McMail's bundle", 500));
  xp.Waiting("MCM/OUT/09850131.REQ", "FILES\r\n" + std::string(41, '\x1a'));
}

// The file-changing calls of a netcall without faults on a tree of its
// own, laid out by prepare (the sample, by default): the trace a fault
// plan's numbers refer to.
inline std::vector<std::string> CleanTrace(void (*prepare)(kt::CrossPoint&) = SampleNetcall) {
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  prepare(xp);
  xp.LayOut();
  kt::ScratchFile file;
  kt::FaultPlan plan{"", file.Path};
  kt::RunOptions options;
  plan.AddTo(options);
  xp.Netcall(options);
  return plan.Trace();
}

// The number (from 1) of the nth call (from 1) of the trace whose line
// holds every one of the texts; 0 when there is none.
inline int CallNumber(const std::vector<std::string>& trace, std::initializer_list<const char*> texts,
                      int nth = 1) {
  for (size_t i = 0; i < trace.size(); ++i) {
    bool all = true;
    for (const char* t : texts) all = all && trace[i].find(t) != std::string::npos;
    if (all && --nth == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

// How many calls before the call numbered before hold every one of the
// texts: a plan "…@K/write~text" with K one more hits the first after it.
inline int CallsBefore(const std::vector<std::string>& trace, int before,
                       std::initializer_list<const char*> texts) {
  int n = 0;
  for (int i = 0; i + 1 < before && i < static_cast<int>(trace.size()); ++i) {
    bool all = true;
    for (const char* t : texts) all = all && trace[i].find(t) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

// Points of the sample netcall where a crash leaves the most to settle,
// found in its clean trace: each the number of the call it comes before.
struct CrashPoint {
  const char* Name;
  int Call;  // 0: the trace has no such call
};

inline std::vector<CrashPoint> SamplePoints(const std::vector<std::string>& trace) {
  return {
      // The bundle's copy into the outbound, two packets handed over before.
      {"mid-copy of a send", CallNumber(trace, {"write ", "OUT.\\~KP"}, 4)},
      // The called node's busy flag taken, nothing handed over yet.
      {"holding the busy flag", CallNumber(trace, {"rename ", "09850131.bsy"}) + 1},
      // The first packet's line is in the flow file, its log line not yet.
      {"after a flow-file line", CallNumber(trace, {"close ", "09850131.FLO"}) + 1},
      // The main box's bundle moving into its spool directory.
      {"mid-move into a spool directory", CallNumber(trace, {"write ", "24370305.SPL\\~KP"}, 3)},
      // Moved into the spool directory, not yet deleted from the inbound.
      {"a move's source not yet deleted", CallNumber(trace, {"delete ", "MCM\\IN\\0000000B.PKT"})},
      // Received into MailPath, its spool's file not yet kept as the receipt.
      {"mail in two places", CallNumber(trace, {"rename ", "24370305.SPL\\0985011E.MO1"})},
  };
}

}  // namespace nc
