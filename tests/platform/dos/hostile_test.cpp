// The hostile host's cases that DOS has too, run by the native koppel and
// by KOPPEL.EXE under DOSBox on the same trees: files of 2 GiB or more
// (FAT32 holds files of up to 4 GiB, DOS's signed sizes less than 2),
// paths written with "/", patterns in Send=, paths that do not fit their
// texts, and a tree below a directory whose DOS path has 52 characters,
// where KOPPEL.EXE works at DOS's own path limit. (Links, pipes, sockets
// and devices in a directory are the host's alone: DOS has no such
// entries.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"
#include "support/netcall_util.h"
#include "support/packet.h"

using dt::Scenario;

namespace {

const kt::PacketAddress Boss{2, 2437, 305, 0};

Scenario Make(const char* name, std::function<void(kt::Tree&, kt::Setup&)> prepare) {
  Scenario s;
  s.Name = name;
  s.Prepare = std::move(prepare);
  return s;
}

void Send(kt::Setup& s, const std::string& entry) { s.Command.Add("Send=" + entry); }

// Sparse files of 2 GiB at rel (under the tree's root), on both sides.
std::function<void(const std::filesystem::path&)> Huge(std::vector<std::string> rels) {
  return [rels](const std::filesystem::path& root) {
    for (const auto& rel : rels) {
      std::filesystem::path p = root / rel;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p).close();
      ASSERT_EQ(truncate(p.c_str(), 1LL << 31), 0);
    }
  };
}

// The DOS path of a rel path padded with c to n characters.
std::string Padded(const kt::Tree& t, const std::string& rel, char c, size_t n) {
  std::string p = t.Dos(rel);
  p.resize(n, c);
  return p;
}

const char* const Deep = "DEEPER01/DEEPER01/DEEPER01/DEEPDIR.1";

void Relative(kt::Setup& s) {
  s.Ini->Set("Outbound=", "..\\MCM\\OUT");
  s.Ini->Set("Inbound=", "..\\MCM\\IN\\");
  s.Ini->Set("Semaphore=", "..\\MCM\\SEMA");
  s.Command.Set("InPath=", "FILES\\");
  s.Command.Set("MailPath=", "SPOOL\\");
}

void Netcall(kt::Tree& t, kt::Setup& s) {
  t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 900));
  t.WriteFile("XP/449BFEDB.TH1", "bundle");
  t.WriteFile("XP/09850131.REQ", "NODELIST\r\n");
  t.WriteFile("XP/UPLOAD/BRIEF.TXT", "attach");
  for (const char* e : {"24153012.PKT", "449BFEDB.TH1", "09850131.REQ", "UPLOAD\\BRIEF.TXT"}) Send(s, e);
  t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  t.WriteFile("XP/24370305.SPL/0985011E.MO1", "mail");
}

}  // namespace

TEST(DifferentialTest, WhatAHostileHostDoesWhereDosHasTheCase) {
  std::vector<Scenario> s;
  // Left alone, and the mail beside them goes its way.
  s.push_back(Make("files of 2 GiB in the inbound and a spool directory", [](kt::Tree& t, kt::Setup&) {
    t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
    t.WriteFile("MCM/IN/0985011E.MO1", "bundle");
    t.WriteFile("MCM/IN/0000000B.PKT", kt::BuildPacket(Boss, 300));
  }));
  s.back().OnBoth = Huge({"MCM/IN/HUGE.ZIP", "MCM/IN/HUGE.PKT", "MCM/IN/0985011E.MO2",
                          "XP/24370305.SPL/HUGE.MO3"});
  // Names taken: the next free name, or "File already exists".
  s.push_back(Make("files of 2 GiB at target names", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
    t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
    t.WriteFile("MCM/IN/0985011E.MO1", "bundle");
  }));
  s.back().OnBoth = Huge({"MCM/OUT/24153012.PKT", "XP/FILES/NODELIST.ZIP", "XP/SPOOL/0985011E.MO1"});
  s.push_back(Make("a Send= entry of 2 GiB", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
    Send(setup, "HUGE.PKT");
  }));
  s.back().OnBoth = Huge({"XP/HUGE.PKT"});
  s.push_back(Make("entries written with \"/\"", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    t.WriteFile("XP/449BFEDB.TH1", "bundle");
    t.WriteFile("XP/09850131.REQ", "NODELIST\r\n");
    t.WriteFile("XP/UPLOAD/BRIEF.TXT", "attach");
    std::string slashed = t.Dos("XP");
    for (char& c : slashed)
      if (c == '\\') c = '/';
    Send(setup, slashed.substr(2) + "/24153012.PKT");  // from the root, no drive
    Send(setup, slashed + "/449BFEDB.TH1");
    Send(setup, "./09850131.REQ");
    Send(setup, "UPLOAD/BRIEF.TXT");
  }));
  s.push_back(Make("patterns in Send=", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    for (const char* e : {"24153012.PKT", "*.PKT", "2415301?.PKT"}) Send(setup, e);
  }));
  // Never used cut: error 31 before any copy, error 11, "File not found".
  s.push_back(Make("an Outbound= that does not fit", [](kt::Tree& t, kt::Setup& setup) {
    setup.Ini->Set("Outbound=", Padded(t, "MCM/O", 'O', 85));
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
  }));
  s.push_back(Make("an InPath= that does not fit", [](kt::Tree& t, kt::Setup& setup) {
    setup.Command.Set("InPath=", Padded(t, "XP/I", 'I', 84) + "\\");
    t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  }));
  s.push_back(Make("a Send= entry that does not fit", [](kt::Tree& t, kt::Setup& setup) {
    t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
    Send(setup, "24153012.PKT");
    Send(setup, Padded(t, "XP/L", 'L', 72) + "\\24153012.PKT");
  }));
  // At DOS's path limit: what fits is done, nothing is done cut.
  s.push_back(Make("a deep tree: sent and received", [](kt::Tree& t, kt::Setup& setup) {
    Relative(setup);
    Netcall(t, setup);
  }));
  s.back().Below = Deep;
  s.push_back(Make("a deep tree: a spool directory's target does not fit", [](kt::Tree& t, kt::Setup& setup) {
    Relative(setup);
    Netcall(t, setup);
    t.WriteFile("MCM/IN/1D3F22A1.PKT", kt::BuildPacket(Boss, 300));
  }));
  s.back().Below = Deep;
  s.back().End = dt::Ending::Fatal;
  s.push_back(Make("a deep tree: a point's outbound does not fit", [](kt::Tree& t, kt::Setup& setup) {
    Relative(setup);
    setup.Command.Set("Called=", "2:2437/305.12");
    Netcall(t, setup);
  }));
  s.back().Below = Deep;
  s.back().End = dt::Ending::Fatal;
  for (size_t i = 5; i <= 6; ++i) s[i].End = dt::Ending::Fatal;

  dt::Differential d(s);
  RUN_DIFFERENTIAL(d);
  std::printf("DOSBox start: %.2f s\n", d.DosSeconds());
  d.CompareAll();
  const int exits[] = {0, 0, 2, 0, 2, 3, 1, 2, 0, 1, 3};
  ASSERT_EQ(std::size(exits), s.size());
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(d.Native(i).ExitCode, exits[i]) << s[i].Name;
}
