// The README's table of common mistakes, row by row, on the demo tree in a
// folder of the test's (for the README's /home/hans): the mistake made, the
// installed koppel run, and what it writes to standard error and the exit
// code are the row's; then the row's commands (every code span of its last
// column that holds a blank) run in a shell one after the other, and the
// next netcall runs as usual.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "readme_sections.h"
#include "support/netcall.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  std::string Mistake;
  std::vector<std::string> Said;  // the lines on standard error
  int ExitCode = -1;
  std::vector<std::string> Commands;  // of the last column, in order
};

// The code spans of a table cell.
std::vector<std::string> CodeSpans(const std::string& cell) {
  std::vector<std::string> spans;
  static const std::regex span("`([^`]+)`");
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), span); it != std::sregex_iterator(); ++it)
    spans.push_back((*it)[1]);
  return spans;
}

std::vector<Row> Table() {
  std::vector<Row> rows;
  int line = 0;
  for (const std::string& l : readme::LinesOf(readme::Section("### Common mistakes"))) {
    if (l.rfind("| ", 0) != 0 && l.rfind("|-", 0) != 0) continue;
    if (++line <= 2) continue;  // the heads and the rule under them
    std::vector<std::string> cells;
    for (size_t at = 1, bar; (bar = l.find(" |", at)) != std::string::npos; at = bar + 2)
      cells.push_back(l.substr(at + 1, bar - at - 1));
    EXPECT_EQ(cells.size(), 3u) << l;
    if (cells.size() != 3) continue;
    Row r;
    r.Mistake = cells[0];
    for (const std::string& s : CodeSpans(cells[1]))
      if (s.rfind("koppel: ", 0) == 0) r.Said.push_back(s);
    std::smatch m;
    if (std::regex_search(cells[1], m, std::regex("exit code ([0-9]+)"))) r.ExitCode = std::stoi(m[1]);
    for (const std::string& s : CodeSpans(cells[2]))
      if (s.find(' ') != std::string::npos) r.Commands.push_back(s);
    rows.push_back(r);
  }
  return rows;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The demo's tree, laid out as tools/sample-netcall.sh does.
void LayOutDemo(const kt::Tree& tree) {
  fs::copy(fs::path(KOPPEL_SOURCE_DIR) / "demo", tree.Root(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const char* d : {"XP/FILES", "XP/SPOOL", "MCMAIL/OUTBOUND", "MCMAIL/SEMA"}) tree.MakeDir(d);
  for (const char* f : {"XP/FIDO.CFG", "XP/KOPPEL.INI"})
    tree.WriteFile(f, Replaced(tree.ReadFile(f), "@ROOT@", tree.Dos("")));
}

void Edit(const kt::Tree& tree, const std::string& rel, const std::string& from, const std::string& to) {
  const std::string text = tree.ReadFile(rel);
  ASSERT_NE(text.find(from), std::string::npos) << from;
  tree.WriteFile(rel, Replaced(text, from, to));
}

// A privileged user writes anywhere: a run in a directory without write
// permission goes without its capabilities. False where that cannot be.
bool WithoutPrivileges(std::vector<std::string>& wrapper) {
  if (geteuid() != 0) return true;
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (access(p, X_OK) == 0) wrapper = {p, "--inh-caps=-all", "--bounding-set=-all"};
  return !wrapper.empty() &&
         std::system((wrapper[0] + " --inh-caps=-all --bounding-set=-all true 2>/dev/null").c_str()) == 0;
}

// A tmpfs over the tree's root, filled to the last byte once the tree lies
// on it; taken off before the tree goes.
struct FullDisk {
  std::string Where;
  bool Mounted = false;
  explicit FullDisk(const kt::Tree& tree) : Where(tree.Root().string()) {
    Mounted = mount("tmpfs", Where.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
  }
  void Fill() const {
    FILE* f = std::fopen((Where + "/FILL").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string chunk(512, 'f');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    const std::string byte(1, 'f');
    f = std::fopen((Where + "/FILL").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(std::fwrite(byte.data(), 1, 1, f) == 1 && std::fflush(f) == 0) << "the disk has room left";
    std::fclose(f);
  }
  ~FullDisk() {
    if (Mounted) umount2(Where.c_str(), MNT_DETACH);
  }
};

struct Case {
  const char* Mistake;  // the start of the row's first column
  // How the mistake is made on the laid-out demo (before the run), and
  // mended where no command of the row does it (before the commands).
  std::function<void(const kt::Tree&)> Make = nullptr, Mend = nullptr;
  bool NoWrite = false;        // the run goes as a user the modes hold for
  bool FullDisk = false;       // the tree lies on a full disk
  bool CutShort = false;       // a run cut short in its hand-over goes before
  bool PerEntry = false;       // the row's line stands for one of each Send= entry
  const char* StartIn = "XP";  // where the commands start
  // Each command's exit codes (any where the list is shorter).
  std::vector<std::set<int>> CommandCodes = {};
  // What the netcall after them shows of the mistake being mended.
  std::function<void(const kt::Tree&)> Mended = nullptr;
};

const std::set<int> kZero = {0};

std::vector<Case> Cases() {
  return {
      {.Mistake = "No KOPPEL.INI",
       .Make = [](const kt::Tree& t) { fs::remove(t.Host("XP/KOPPEL.INI")); },
       .Mend =
           [](const kt::Tree& t) {
             fs::copy_file(fs::path(KOPPEL_SOURCE_DIR) / "demo/XP/KOPPEL.INI", t.Host("XP/KOPPEL.INI"));
             t.WriteFile("XP/KOPPEL.INI", Replaced(t.ReadFile("XP/KOPPEL.INI"), "@ROOT@", t.Dos("")));
           },
       .CommandCodes = {kZero}},
      {.Mistake = "A key of KOPPEL.INI misspelled",
       .Make = [](const kt::Tree& t) { Edit(t, "XP/KOPPEL.INI", "\nOutbound=", "\nOutbond="); },
       .CommandCodes = {kZero, kZero}},
      {.Mistake = "An inbound that is not there",
       .Make = [](const kt::Tree& t) { Edit(t, "XP/KOPPEL.INI", "\\INBOUND\\", "\\INBUND\\"); },
       .CommandCodes = {kZero, kZero, kZero},
       .Mended = [](const kt::Tree& t) { EXPECT_EQ(t.List("MCMAIL/INBOUND"), std::vector<std::string>{}); }},
      {.Mistake = "CrossPoint's directory not writable",
       .Make = [](const kt::Tree& t) { ASSERT_EQ(chmod(t.Host("XP").c_str(), 0555), 0); },
       .NoWrite = true,
       .CommandCodes = {kZero, kZero}},
      {.Mistake = "A spool directory not writable",
       .Make =
           [](const kt::Tree& t) {
             t.MakeDir("XP/24370305.SPL");
             ASSERT_EQ(chmod(t.Host("XP/24370305.SPL").c_str(), 0555), 0);
           },
       .NoWrite = true,
       .CommandCodes = {kZero, kZero},
       .Mended =
           [](const kt::Tree& t) {
             EXPECT_EQ(t.List("MCMAIL/INBOUND"), std::vector<std::string>{});
             EXPECT_TRUE(t.Exists("XP/SPOOL/0985011E.TH0"));
           }},
      {.Mistake = "Started in the wrong directory", .StartIn = "", .CommandCodes = {kZero, kZero}},
      {.Mistake = "A full disk",
       .Mend = [](const kt::Tree& t) { fs::remove(t.Host("FILL")); },
       .FullDisk = true,
       .CommandCodes = {kZero}},
      {.Mistake = "A busy flag that another mailer left",
       .Make =
           [](const kt::Tree& t) {
             // Not a minute old; the wait shortened, which the lines do not show.
             t.WriteFile("XP/KOPPEL.INI", t.ReadFile("XP/KOPPEL.INI") + "BusyWait=1\r\n");
             t.WriteFile("MCMAIL/OUTBOUND/09850131.bsy", "binkd\n");
           },
       .PerEntry = true,
       // The check tells the node busy; pgrep finds a binkd of another
       // test or none.
       .CommandCodes = {{2}, {0, 1}, kZero},
       .Mended = [](const kt::Tree& t) { EXPECT_TRUE(t.Exists("MCMAIL/OUTBOUND/24153012.PKT")); }},
      {.Mistake = "Error 33",
       .Make = [](const kt::Tree& t) { ASSERT_EQ(chmod(t.Host("MCMAIL/OUTBOUND").c_str(), 0555), 0); },
       .NoWrite = true,
       .CutShort = true,
       .CommandCodes = {kZero, kZero, kZero},
       .Mended =
           [](const kt::Tree& t) {
             EXPECT_FALSE(t.Exists("XP/KOPPEL.JRN"));
             // The cut run's copy was taken back: the packet lies there once.
             int copies = 0;
             for (const std::string& n : t.List("MCMAIL/OUTBOUND"))
               copies += t.ReadFile("MCMAIL/OUTBOUND/" + n) == t.ReadFile("XP/24153012.PKT") ? 1 : 0;
             EXPECT_EQ(copies, 1);
           }},
  };
}

// The number of the file-changing call right after the copy of
// 24153012.PKT got its name in the outbound, in a whole run of the demo.
int AfterTheFirstCopy() {
  kt::Tree whole;
  LayOutDemo(whole);
  kt::RunOptions traced;
  traced.ExtraEnv = {{"KOPPEL_FAULT_TRACE", whole.Host("trace").string()}};
  EXPECT_EQ(whole.Run(traced).ExitCode, 0);
  const std::vector<std::string> calls = kt::SplitLines(whole.ReadFile("trace"));
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].find(" rename ") != std::string::npos &&
        calls[i].find("\\MCMAIL\\OUTBOUND.\\24153012.PKT") != std::string::npos)
      return static_cast<int>(i + 2);
  ADD_FAILURE() << "no rename of the copy in the trace";
  return 0;
}

// The netcall's Send= entries, as they stand in the command file.
std::vector<std::string> SendEntries(const kt::Tree& tree) {
  std::vector<std::string> entries;
  for (const std::string& l : kt::SplitLines(tree.ReadFile("XP/FIDO.CFG")))
    if (l.rfind("Send=", 0) == 0) entries.push_back(l.substr(5));
  return entries;
}

// Every row has its case below, in the same order.
TEST(ReadmeTroubleshooting, EveryRowHasItsCase) {
  const std::vector<Row> rows = Table();
  const std::vector<Case> cases = Cases();
  ASSERT_EQ(rows.size(), cases.size()) << "a row without its case, or a case without its row";
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Mistake.rfind(cases[i].Mistake, 0), 0u) << rows[i].Mistake;
    EXPECT_FALSE(rows[i].Said.empty()) << rows[i].Mistake;
    EXPECT_FALSE(rows[i].Commands.empty()) << rows[i].Mistake;
  }
}

class ReadmeMistake : public ::testing::TestWithParam<size_t> {};

TEST_P(ReadmeMistake, IsWhatHappensAndItsCommandsMendIt) {
  const std::vector<Row> rows = Table();
  const Case c = Cases().at(GetParam());
  ASSERT_LT(GetParam(), rows.size());
  const Row& row = rows[GetParam()];
  ASSERT_EQ(row.Mistake.rfind(c.Mistake, 0), 0u) << "the rows' order changed";
  ASSERT_FALSE(row.Said.empty());
  ASSERT_FALSE(row.Commands.empty());

  kt::Tree tree;
  std::optional<FullDisk> disk;
  if (c.FullDisk) {
    disk.emplace(tree);
    if (!disk->Mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  kt::RunOptions options;
  options.Binary = KOPPEL_INSTALLED_BINARY;
  if (c.NoWrite && !WithoutPrivileges(options.Wrapper))
    GTEST_SKIP() << "setpriv cannot drop the capabilities here";
  LayOutDemo(tree);
  if (c.CutShort) {
    kt::RunOptions crash;
    crash.ExtraEnv = {{"KOPPEL_FAULTS", "crash@" + std::to_string(AfterTheFirstCopy())}};
    ASSERT_EQ(tree.Run(crash).Signal, SIGKILL);
    ASSERT_TRUE(tree.Exists("XP/KOPPEL.JRN"));
  }
  if (c.Make) c.Make(tree);
  if (disk) disk->Fill();

  // The README's paths are the tree's.
  auto local = [&](const std::string& text) {
    return Replaced(Replaced(text, "/home/hans", tree.Root().string()), "C:\\HOME\\HANS", tree.Dos(""));
  };
  const std::string dir = (tree.Root() / c.StartIn).string();
  kt::RunResult r;
  if (std::string(c.StartIn) == "XP") {
    r = tree.Run(options);
  } else {
    // A run in the tree's root: the Tree runs in CrossPoint's directory.
    int status = 0;
    const std::string said = kt::Shell("cd " + kt::ShellQuote(dir) +
                                           " && printf '\\r' | env -u KOPPELTEST -u NORDIK LC_ALL=C.UTF-8 " +
                                           kt::ShellQuote(options.Binary) + " FIDO.CFG 2>&1 >/dev/null",
                                       status);
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.Stderr = said;
    EXPECT_EQ(tree.List(""), (std::vector<std::string>{"MCM", "MCMAIL", "XP"})) << "nothing made there";
  }
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, row.ExitCode) << r.Stderr;
  std::string said;
  if (c.PerEntry) {
    ASSERT_EQ(row.Said.size(), 1u);
    const std::string first = "Send=" + SendEntries(tree).at(0) + ":";
    ASSERT_NE(local(row.Said[0]).find(first), std::string::npos) << row.Said[0];
    for (const std::string& e : SendEntries(tree))
      said += Replaced(local(row.Said[0]), first, "Send=" + e + ":") + "\n";
  } else {
    for (const std::string& l : row.Said) said += local(l) + "\n";
  }
  EXPECT_EQ(r.Stderr, said);

  // What to do, in one shell: a cd holds for the commands after it.
  if (c.Mend) c.Mend(tree);
  // koppel is the installed program, found by PATH.
  const kt::Tree tools;
  const fs::path bin = tools.Top() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(KOPPEL_INSTALLED_BINARY, bin / "koppel");
  std::string script;
  for (const std::string& command : row.Commands)
    script += local(command) + " >/dev/null 2>&1\necho \"rc $?\"\n";
  const std::string file = bin.string() + "/what-to-do.sh";
  std::ofstream(file) << script;
  std::string wrapper;
  for (const std::string& w : options.Wrapper) wrapper += kt::ShellQuote(w) + " ";
  int status = 0;
  const std::string codes =
      kt::Shell("cd " + kt::ShellQuote(dir) + " && PATH=" + kt::ShellQuote(bin.string()) +
                    ":\"$PATH\" env -u KOPPELTEST -u NORDIK LC_ALL=C.UTF-8 " + wrapper + "sh " +
                    kt::ShellQuote(file) + " </dev/null",
                status);
  EXPECT_EQ(status, 0) << codes;
  const std::vector<std::string> ran = readme::LinesOf(codes);
  ASSERT_EQ(ran.size(), row.Commands.size()) << codes;
  for (size_t k = 0; k < ran.size(); ++k) {
    const std::set<int> want = k < c.CommandCodes.size() ? c.CommandCodes[k] : std::set<int>{};
    if (want.empty()) continue;
    EXPECT_EQ(want.count(std::stoi(ran[k].substr(3))), 1u) << row.Commands[k] << ": " << ran[k];
  }

  // The next netcall.
  options.Args = {"FIDO.CFG"};
  const kt::RunResult next = tree.Run(options);
  ASSERT_FALSE(next.TimedOut);
  EXPECT_EQ(next.ExitCode, 0) << next.Stderr << next.TrimmedScreen();
  EXPECT_EQ(next.Stderr, "");
  EXPECT_TRUE(tree.Exists("MCMAIL/OUTBOUND/09850131.FLO"));
  if (c.Mended) c.Mended(tree);
}

// The test's name: the mistake's words, as far as it names them.
std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
  std::string name;
  bool up = true;
  for (char ch : std::string(Cases().at(info.param).Mistake)) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      up = ch == ' ';
      continue;
    }
    name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    up = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadmeMistake, ::testing::Range<size_t>(0, Cases().size()), CaseName);

}  // namespace
