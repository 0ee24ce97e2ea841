// The README's recipes as printed: "A new point from scratch" runs its
// blocks in a folder of the test's (the paths of /home/hans put there),
// with the real koppel and tools/make-packet.sh, and what they print is
// what the README says; the poll's cron line and systemd units of "With
// binkd on Linux" are read by cron's rules and systemd-analyze, and their
// command polls a binkd of the test's on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "readme_sections.h"
#include "support/binkd.h"
#include "support/netcall_util.h"
#include "support/packet_reader.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = KOPPEL_SOURCE_DIR;

using readme::LinesOf;
using readme::Section;

std::string ReadAll(const fs::path& path) { return readme::ReadAll(path.string()); }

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
  EXPECT_EQ(r.Output.find("koppel: error"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("koppel: warning"), std::string::npos) << r.Output;
  // Not on a terminal, the run ends with its summary.
  EXPECT_NE(r.Output.find("koppel: received 1 file, sorted 1 into the spool directories\n"), std::string::npos)
      << r.Output;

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

// The poll of "With binkd on Linux": its cron line, its two unit files by
// the names of their comment lines, and the lines that start them.
struct PollRecipe {
  std::string CronLine;
  std::map<std::string, std::string> Units;
  std::vector<std::string> Commands;
};

PollRecipe ReadPollRecipe() {
  const auto blocks = Blocks(Section("### Polling on a schedule"));
  PollRecipe r;
  const size_t cron = BlockStarting(blocks, "5,35 ");
  const size_t units = BlockStarting(blocks, "# ");
  const size_t commands = BlockStarting(blocks, "systemctl ");
  if (cron < blocks.size()) {
    const auto lines = LinesOf(blocks[cron]);
    EXPECT_EQ(lines.size(), 1u) << blocks[cron];
    r.CronLine = lines.at(0);
  }
  if (units < blocks.size()) {
    std::string name;
    for (const std::string& l : LinesOf(blocks[units])) {
      if (l.rfind("# ", 0) == 0)
        name = l.substr(2);
      else
        r.Units[name] += l + "\n";
    }
  }
  if (commands < blocks.size()) r.Commands = LinesOf(blocks[commands]);
  return r;
}

// The unit file's value of key, "" when it has none.
std::string UnitValue(const std::string& unit, const std::string& key) {
  for (const std::string& l : LinesOf(unit))
    if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
  return "";
}

// The values a crontab field stands for, by cron's rules: a list of
// "*", numbers and ranges, each with an optional "/step"; none when the
// field breaks them.
std::optional<std::set<int>> CronField(const std::string& field, int low, int high) {
  std::set<int> values;
  std::stringstream items(field);
  for (std::string item; std::getline(items, item, ',');) {
    static const std::regex form("(\\*|([0-9]+)(-([0-9]+))?)(/([0-9]+))?");
    std::smatch m;
    if (!std::regex_match(item, m, form)) return std::nullopt;
    int from = low, to = high;
    if (m[2].matched) {
      from = std::stoi(m[2]);
      to = m[4].matched ? std::stoi(m[4]) : from;
    }
    const int step = m[6].matched ? std::stoi(m[6]) : 1;
    if (from < low || to > high || from > to || step < 1) return std::nullopt;
    for (int v = from; v <= to; v += step) values.insert(v);
  }
  if (values.empty()) return std::nullopt;
  return values;
}

TEST(ReadmePoll, TheCronLineAndTheTimerPollAtTheSameMinutesWithTheSameCommand) {
  const PollRecipe r = ReadPollRecipe();
  std::istringstream words(r.CronLine);
  std::vector<std::string> fields(5);
  for (auto& f : fields) words >> f;
  std::string command;
  std::getline(words >> std::ws, command);
  const int ranges[5][2] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}};
  std::optional<std::set<int>> minutes;
  for (size_t i = 0; i < 5; ++i) {
    const auto values = CronField(fields[i], ranges[i][0], ranges[i][1]);
    EXPECT_TRUE(values.has_value()) << "field " << i + 1 << " \"" << fields[i] << "\" of " << r.CronLine;
    if (i == 0) {
      minutes = values;
    } else if (values) {
      EXPECT_EQ(values->size(), static_cast<size_t>(ranges[i][1] - ranges[i][0] + 1))
          << "polled every hour of every day";
    }
  }
  // cron gives "%" a meaning of its own; the command has none.
  EXPECT_EQ(command.find('%'), std::string::npos);
  ASSERT_TRUE(minutes.has_value());
  EXPECT_EQ(*minutes, (std::set<int>{5, 35}));

  ASSERT_EQ(r.Units.count("binkd-poll.service"), 1u);
  ASSERT_EQ(r.Units.count("binkd-poll.timer"), 1u);
  EXPECT_EQ(UnitValue(r.Units.at("binkd-poll.service"), "ExecStart"), command);
  const std::string calendar = UnitValue(r.Units.at("binkd-poll.timer"), "OnCalendar");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(calendar, m, std::regex("\\*:([0-9,]+)"))) << calendar;
  EXPECT_EQ(CronField(m[1], 0, 59), minutes);

  int status = 0;
  if (kt::Shell("command -v systemd-analyze >/dev/null 2>&1", status), status != 0) {
    std::cout << "systemd-analyze is not installed: the timer's calendar is not read by systemd\n";
    return;
  }
  const std::string normalized =
      kt::Shell("systemd-analyze calendar " + kt::ShellQuote(calendar) + " 2>&1", status);
  ASSERT_EQ(status, 0) << normalized;
  ASSERT_TRUE(std::regex_search(normalized, m, std::regex("Normalized form: \\*-\\*-\\* \\*:([0-9,]+):00\n")))
      << normalized;
  EXPECT_EQ(CronField(m[1], 0, 59), minutes) << normalized;
}

// systemd-analyze verify, as for a user's units, finds nothing to say of
// them (with binkd where this machine has it); the same check speaks up
// once the command is one that is not there.
TEST(ReadmePoll, TheUnitsPassSystemdAnalyzeVerify) {
  int status = 0;
  if (kt::Shell("command -v systemd-analyze >/dev/null 2>&1", status), status != 0)
    GTEST_SKIP() << "systemd-analyze is not installed: the units are not verified";
  if (kt::BinkdProgram().empty()) {
    if (kt::BinkdRequired()) FAIL() << "binkd is not installed (CI=true)";
    GTEST_SKIP() << "binkd is not installed: a unit that starts it cannot be verified";
  }
  const PollRecipe r = ReadPollRecipe();
  kt::Tree tree;
  const fs::path units = tree.Top() / "units", runtime = tree.Top() / "run";
  fs::create_directories(units);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  auto verify = [&](const std::map<std::string, std::string>& files) {
    std::string names;
    for (const auto& [name, text] : files) {
      std::ofstream(units / name) << text;
      names += " " + kt::ShellQuote((units / name).string());
    }
    int rc = 0;
    const std::string said = kt::Shell(
        "cd " + kt::ShellQuote(units.string()) + " && XDG_RUNTIME_DIR=" + kt::ShellQuote(runtime.string()) +
            " systemd-analyze verify --user" + names + " 2>&1",
        rc);
    return std::make_pair(rc, said);
  };
  std::map<std::string, std::string> files = r.Units;
  ASSERT_EQ(files.size(), 2u);
  files["binkd-poll.service"] = Substitute(files["binkd-poll.service"], "/usr/sbin/binkd", kt::BinkdProgram());
  const auto [rc, said] = verify(files);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_EQ(said, "");

  files["binkd-poll.service"] =
      Substitute(files["binkd-poll.service"], kt::BinkdProgram() + " ", (tree.Top() / "nobinkd").string() + " ");
  const auto [rcMissing, saidMissing] = verify(files);
  EXPECT_NE(rcMissing, 0) << saidMissing;
  EXPECT_NE(saidMissing, "") << "verify says nothing of a command that is not there";

  // The lines that start the timer name it, and the user of /home/hans.
  ASSERT_EQ(r.Commands.size(), 3u);
  EXPECT_EQ(r.Commands[0], "systemctl --user daemon-reload");
  EXPECT_EQ(r.Commands[1], "systemctl --user enable --now binkd-poll.timer");
  EXPECT_EQ(r.Commands[2], "loginctl enable-linger hans");
  EXPECT_NE(r.CronLine.find(" /home/hans/"), std::string::npos);
}

// The cron line's command (run as cron runs it: sh -c, with cron's PATH
// and an empty environment) and the service's ExecStart each poll the
// uplink, a binkd of the test's on 127.0.0.1, after a netcall of koppel:
// what koppel handed over reaches the uplink and the outbound is empty.
struct PollCase {
  const char* Name;
  bool FromCron;  // else the service's ExecStart
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.Name; }

class ReadmePollRuns : public ::testing::TestWithParam<PollCase> {};

TEST_P(ReadmePollRuns, ThePollSendsWhatTheNetcallHandedOver) {
  if (kt::BinkdProgram().empty()) {
    if (kt::BinkdRequired()) FAIL() << "binkd is not installed (CI=true)";
    GTEST_SKIP() << "binkd is not installed: the poll is not run";
  }
  const PollRecipe recipe = ReadPollRecipe();
  std::string command;
  if (GetParam().FromCron) {
    std::istringstream words(recipe.CronLine);
    for (int i = 0; i < 5; ++i) words >> command;
    std::getline(words >> std::ws, command);
  } else {
    ASSERT_EQ(recipe.Units.count("binkd-poll.service"), 1u);
    command = UnitValue(recipe.Units.at("binkd-poll.service"), "ExecStart");
    // systemd splits it into words without a shell: sh must split it alike.
    ASSERT_TRUE(std::regex_match(command, std::regex("[A-Za-z0-9 ./:_-]+"))) << command;
  }

  kt::Tree tree;
  for (const char* d : {"Fido/OutBound", "Fido/InBound", "Fido/Partial", "Fido/Binkd", "Uplink/Out",
                        "Uplink/In", "Uplink/Partial", "Uplink/Binkd"})
    tree.MakeDir(d);
  const std::string host = tree.Root().string();
  kt::Setup setup(tree);
  setup.Boxes.clear();
  kt::ConfigFile box;
  box.Lines = {"Boxname=2:240/3002", "Username=Hans Punkt", "Pointname=7"};
  setup.Boxes.emplace_back("02403002.BFG", box);
  setup.Xpoint2.Set("DefaultBox=", "02403002").Set("DefaultFidoBox=", "2:240/3002");
  setup.Command.Set("Called=", "2:240/3002").Set("Address=", "2:240/3002.7").Set("AKA=", "2:240/3002.7");
  setup.Ini->Lines = {"Outbound=" + tree.Dos("FIDO/OUTBOUND"), "Inbound=" + tree.Dos("FIDO/INBOUND"),
                      "Semaphore=", "FlowPaths=Host", "2:240/3002=0BBA0007"};
  const std::string pkt = nc::LabelledPacket({2, 240, 3002, 0}, 1500, "to be polled");
  tree.WriteFile("XP/4A5B6C7D.PKT", pkt);
  setup.Command.Add("Send=4A5B6C7D.PKT");
  tree.LayOut(setup);
  const kt::RunResult netcall = tree.Run();
  ASSERT_EQ(netcall.ExitCode, 0) << netcall.Screen << netcall.Stderr;
  ASSERT_TRUE(fs::exists(tree.Host("Fido/OutBound/00f00bba.flo")));

  kt::Binkd::Config uplinkCfg;
  uplinkCfg.Dir = host + "/Uplink/Binkd";
  uplinkCfg.Addresses = {"2:240/3002"};
  uplinkCfg.Outbound = host + "/Uplink/Out";
  uplinkCfg.Inbound = host + "/Uplink/In";
  uplinkCfg.TempInbound = host + "/Uplink/Partial";
  uplinkCfg.Nodes = {{"2:240/3002.7", "-", "Geheim"}};
  kt::Binkd uplink(uplinkCfg);
  std::string why;
  ASSERT_TRUE(uplink.Listen(why)) << why;
  kt::Binkd::Config pointCfg;
  pointCfg.Dir = host + "/Fido/Binkd";
  pointCfg.Addresses = {"2:240/3002.7"};
  pointCfg.Outbound = host + "/Fido/OutBound";
  pointCfg.Inbound = host + "/Fido/InBound";
  pointCfg.TempInbound = host + "/Fido/Partial";
  pointCfg.Nodes = {{"2:240/3002", uplink.HostAndPort(), "Geheim"}};
  kt::Binkd point(pointCfg);
  point.WriteConfig();

  command = Substitute(Substitute(command, "/usr/sbin/binkd", kt::BinkdProgram()), "/home/hans/Fido/binkd.cfg",
                       point.ConfigFile());
  // timeout is the safety net of a poll that hangs.
  int status = 0;
  const std::string said = kt::Shell("cd " + kt::ShellQuote(pointCfg.Dir) +
                                         " && env -i PATH=/usr/bin:/bin HOME=" + kt::ShellQuote(host) +
                                         " timeout 120 /bin/sh -c " + kt::ShellQuote(command) + " </dev/null 2>&1",
                                     status);
  EXPECT_TRUE(uplink.SessionsEnded(1)) << uplink.Log();
  uplink.Stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << said << point.Log();
  EXPECT_EQ(said, "") << "cron would mail what the poll writes";
  ASSERT_EQ(point.Sessions().size(), 1u) << point.Log();
  EXPECT_NE(point.Sessions()[0].find(", OK,"), std::string::npos) << point.Log();

  const auto atUplink = FilesBelow(tree.Host("Uplink/In"));
  ASSERT_EQ(atUplink.size(), 1u) << point.Log();
  EXPECT_EQ(ReadAll(tree.Host("Uplink/In") / atUplink[0]), pkt);
  EXPECT_EQ(FilesBelow(tree.Host("Fido/OutBound")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadmePollRuns,
                         ::testing::Values(PollCase{"CronLine", true}, PollCase{"ServiceExecStart", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
