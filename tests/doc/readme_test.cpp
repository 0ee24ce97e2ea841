// The README's recipes as printed: "A new point from scratch" runs its
// blocks in a folder of the test's (the paths of /home/hans put there),
// with the real koppel and tools/make-packet.sh, and what they print is
// what the README says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/netcall_util.h"
#include "support/packet_reader.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = KOPPEL_SOURCE_DIR;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The lines from heading to the next heading of its level or a higher one.
std::string Section(const std::string& heading) {
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  std::string text;
  bool in = false;
  for (const std::string& l : LinesOf(ReadAll(kSource + "/README.md"))) {
    if (in && l.rfind('#', 0) == 0) {
      const std::string hashes = l.substr(0, l.find(' ') + 1);
      if (hashes.size() <= level.size()) break;
    }
    if (l == heading) in = true;
    if (in) text += l + "\n";
  }
  return text;
}

// The indented blocks of a section, the indent taken off: as Markdown
// reads them, blank lines within a block belong to it.
std::vector<std::string> Blocks(const std::string& section) {
  std::vector<std::string> blocks;
  std::string block, blanks;
  bool in = false, afterBlank = true;
  for (const std::string& l : LinesOf(section)) {
    if (l.empty()) {
      if (in) blanks += "\n";
      afterBlank = true;
      continue;
    }
    if (l.rfind("    ", 0) == 0 && (in || afterBlank)) {
      block += blanks + l.substr(4) + "\n";
      blanks.clear();
      in = true;
    } else if (in) {
      blocks.push_back(block);
      block.clear();
      blanks.clear();
      in = false;
    }
    afterBlank = false;
  }
  if (in) blocks.push_back(block);
  return blocks;
}

// The index of the first block that begins with start; fails the test
// when none does.
size_t BlockStarting(const std::vector<std::string>& blocks, const std::string& start) {
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].rfind(start, 0) == 0) return i;
  ADD_FAILURE() << "no block of the README's section begins with " << start;
  return blocks.size();
}

// Every from in text replaced by to; a from that is not there fails the
// test, so that a changed README cannot slip past its substitution.
std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  size_t n = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++n;
  }
  EXPECT_GT(n, 0u) << "\"" << from << "\" is not in\n" << text;
  return text;
}

struct Ran {
  int ExitCode = -1;
  std::string Output;  // standard output and error
};

// A block run by sh -e as a script, in dir, with env in front; a key on
// standard input ends a fatal error's pause at once.
Ran RunBlock(const std::string& script, const std::string& dir, const std::string& env,
             const std::string& scratch) {
  const std::string file = scratch + "/block.sh";
  std::ofstream(file) << script;
  int status = 0;
  Ran r;
  r.Output = kt::Shell("cd " + kt::ShellQuote(dir) + " && printf '\\r' | env -u KOPPELTEST -u NORDIK " + env +
                           " sh -e " + kt::ShellQuote(file) + " 2>&1",
                       status);
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  fs::remove(file);
  return r;
}

std::string WithoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

std::string MaskTimes(const std::string& s) {
  static const std::regex time("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
  return std::regex_replace(s, time, "HH:MM:SS");
}

std::vector<std::string> FilesBelow(const fs::path& top) {
  std::vector<std::string> v;
  if (!fs::exists(top)) return v;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_regular_file()) v.push_back(e.path().lexically_relative(top).generic_string());
  return v;
}

const char kNewPoint[] = "## A new point from scratch";

TEST(ReadmeNewPoint, TheBundlePrefixIsComputedAsPrintedAndIsTheOneInKoppelIni) {
  const auto blocks = Blocks(Section(kNewPoint));
  const size_t computed = BlockStarting(blocks, "printf '%04X%04X\\n'");
  const size_t setup = BlockStarting(blocks, "mkdir -p ");
  ASSERT_LT(computed + 1, blocks.size());
  ASSERT_LT(setup, blocks.size());
  int status = 0;
  const std::string printed = kt::Shell("sh -e -c " + kt::ShellQuote(blocks[computed]), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, blocks[computed + 1]);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(blocks[setup], m, std::regex("\n2:2437/305=([0-9A-F]{8})\n")))
      << blocks[setup];
  EXPECT_EQ(m[1].str() + "\n", printed);
}

// The dry run, block by block: its folder is /home/hans/Probe in the
// README and a folder of the test's here; koppel is the installed program,
// found by PATH as after cmake --install.
TEST(ReadmeNewPoint, TheDryRunRunsAsPrinted) {
  const auto blocks = Blocks(Section(kNewPoint));
  const size_t setup = BlockStarting(blocks, "mkdir -p ");
  const size_t walk = BlockStarting(blocks, "sh tools/make-packet.sh ");
  const size_t look = BlockStarting(blocks, "ls ");
  const size_t removal = BlockStarting(blocks, "rm -rf ");
  ASSERT_TRUE(setup < walk && walk < look && look + 1 < removal && removal < blocks.size());

  // A short upper-case folder, so that the DOS paths name it exactly.
  kt::Tree tree;
  const std::string top = tree.Top().string();
  const std::string dosTop = tree.Dos("");
  const fs::path bin = tree.Top() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(KOPPEL_INSTALLED_BINARY, bin / "koppel");
  const std::string env = "PATH=" + kt::ShellQuote(bin.string()) + ":\"$PATH\"";
  // The host's paths, and in the blocks that have them the DOS view's.
  auto local = [&](const std::string& block, bool dosPaths) {
    const std::string host = Substitute(block, "/home/hans", top + "/hans");
    return dosPaths ? Substitute(host, "C:\\HOME\\HANS", dosTop + "\\HANS") : host;
  };
  const fs::path probe = tree.Top() / "hans" / "Probe";

  Ran r = RunBlock(local(blocks[setup], true), kSource, env, top);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output, "");
  for (const char* f : {"XP/24370305.BFG", "XP/XPOINT2.CFG", "XP/KOPPEL.INI", "XP/FIDO.CFG"})
    EXPECT_TRUE(fs::is_regular_file(probe / f)) << f;

  // In the checkout: the packet into the inbound, then koppel's run.
  r = RunBlock(local(blocks[walk], false), kSource, env, top);
  ASSERT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_EQ(r.Output.find("koppel: "), std::string::npos) << "no error or warning:\n" << r.Output;

  const std::string pkt = ReadAll(probe / "XP/SPOOL/TEST.PKT");
  std::string why;
  const auto p = kt::ReadPacket(pkt, why);
  ASSERT_TRUE(p.has_value()) << why;
  EXPECT_EQ(p->DestZone, 2);
  EXPECT_EQ(p->DestNet, 2437);
  EXPECT_EQ(p->DestNode, 305);
  EXPECT_EQ(p->DestPoint, 12);
  EXPECT_EQ(p->OrigNode, 305);
  EXPECT_EQ(p->OrigPoint, 0);
  ASSERT_EQ(p->Messages.size(), 1u);
  EXPECT_EQ(p->Messages[0].To, "Hans Punkt");
  EXPECT_EQ(p->Messages[0].Subject, "Willkommen");
  EXPECT_NE(p->Messages[0].Text.find("\rHallo Hans, willkommen als Point!\r"), std::string::npos);
  // Nothing is left on the way, and nothing else arrived.
  EXPECT_EQ(FilesBelow(probe / "Fido"), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(probe / "XP/24370305.SPL"), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(probe / "XP/FILES"), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(probe / "XP/SPOOL"), std::vector<std::string>{"TEST.PKT"});

  // What the README says the look shows, the time masked.
  r = RunBlock(local(blocks[look], false), kSource, env, top);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(MaskTimes(WithoutCr(r.Output)), MaskTimes(local(blocks[look + 1], true)));
  EXPECT_NE(r.Output.find("; " + std::to_string(pkt.size()) + "b, "), std::string::npos)
      << "the log line gives the packet's size";

  r = RunBlock(local(blocks[removal], false), kSource, env, top);
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  EXPECT_FALSE(fs::exists(probe));
}

}  // namespace
