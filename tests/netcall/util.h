// Helpers of the netcall tests: the phases' log lines with the clock taken
// out, flow files as bytes, directory contents.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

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
// possible. Unmounted by the destructor.
struct SmallDisk {
  std::string Where;
  bool Mounted = false;
  SmallDisk(const kt::Tree& tree, const std::string& rel, const char* size) {
    Where = tree.Host(rel).string();
    std::string opts = std::string("size=") + size;
    Mounted = mount("tmpfs", Where.c_str(), "tmpfs", 0, opts.c_str()) == 0;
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

}  // namespace nc
