// Runs of koppel on a pseudo-terminal described by TERM and the locale:
// each shows the final screen that a pipe gets, in the characters and
// escape sequences that terminal takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"
#include "support/locales.h"
#include "support/netcall.h"
#include "support/process.h"
#include "support/strace.h"
#include "support/vt.h"

extern char** environ;

using namespace kt;

namespace {

enum class Charset { Utf8, C, Latin1 };

struct PtyRun {
  std::string Bytes;  // everything the terminal got, standard error included
  int Status = -1;
};

// The pseudo-terminal's window: its size at the start and, once the
// terminal has shown ResizeAt (where the run waits for a key), the size it
// takes before the keys are typed.
struct PtyWindow {
  int Columns = 80, Rows = 25;
  const char* ResizeAt = nullptr;
  int NewColumns = 0, NewRows = 0;
};

// koppel in the tree's CrossPoint directory on a new pseudo-terminal of
// the window's size, with TERM (nullptr: unset) and the locale; keys are
// typed once it reads the terminal in raw mode. A wrapper (strace and its
// arguments) runs in front of koppel.
PtyRun RunOnPty(const Tree& tree, const char* term, Charset charset, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra, const std::string& keys,
                const std::vector<std::string>& wrapper = {}, const PtyWindow& window = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("TERM=", 0) == 0 || v.rfind("LOCPATH=", 0) == 0 || v.rfind("NO_COLOR=", 0) == 0 ||
        v.rfind("KOPPEL", 0) == 0 || v.rfind("NORDIK=", 0) == 0 || IsLocaleVariable(v))
      continue;
    env.emplace_back(v);
  }
  if (term) env.push_back(std::string("TERM=") + term);
  switch (charset) {
    case Charset::Utf8: env.push_back("LC_ALL=C.UTF-8"); break;
    case Charset::C: env.push_back("LC_ALL=C"); break;
    case Charset::Latin1:
      env.push_back("LOCPATH=" + TheLatin1Locale().Dir);
      env.push_back(std::string("LC_ALL=") + Latin1Locale::Name);
      break;
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  std::vector<std::string> argv = wrapper;
  argv.push_back(KOPPEL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = tree.Host("XP").string();

  PtyRun run;
  struct winsize ws = {};
  ws.ws_col = static_cast<unsigned short>(window.Columns);
  ws.ws_row = static_cast<unsigned short>(window.Rows);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  // Typed before raw mode, a CR would reach koppel as a line end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string out;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  for (;;) {
    struct termios t;
    if (tcgetattr(master, &t) != 0 || (t.c_lflag & ICANON) == 0) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (window.ResizeAt) {
    while (out.find(window.ResizeAt) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ws.ws_col = static_cast<unsigned short>(window.NewColumns);
    ws.ws_row = static_cast<unsigned short>(window.NewRows);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) & ~O_NONBLOCK);
  if (!keys.empty()) (void)!write(master, keys.data(), keys.size());
  for (;;) {
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  while (waitpid(pid, &run.Status, 0) < 0 && errno == EINTR) {
  }
  run.Bytes = out;
  return run;
}

// The 25 rows a terminal shows after UTF-8 bytes, trailing blanks cut.
std::vector<std::string> ShownRows(const std::string& utf8) {
  VtScreen vt;
  vt.Feed(utf8);
  return vt.ShownRows();
}

// A UTF-8 row as a terminal in a set without box characters shows it: the
// frame's characters in ASCII, the umlauts as the set has them. Anything
// else the screen holds would be a case this test does not know.
std::string AsShownIn(Charset charset, const std::string& utf8) {
  if (charset == Charset::Utf8) return utf8;
  static const std::map<std::string, std::pair<std::string, std::string>> known = {
      {U8(u8"┌"), {"+", "+"}}, {U8(u8"┐"), {"+", "+"}}, {U8(u8"└"), {"+", "+"}}, {U8(u8"┘"), {"+", "+"}},
      {U8(u8"├"), {"+", "+"}}, {U8(u8"┤"), {"+", "+"}}, {U8(u8"─"), {"-", "-"}}, {U8(u8"│"), {"|", "|"}},
      {U8(u8"█"), {"#", "#"}}, {U8(u8"░"), {".", "."}}, {U8(u8"ä"), {"a", U8(u8"ä")}},
      {U8(u8"ö"), {"o", U8(u8"ö")}}, {U8(u8"ü"), {"u", U8(u8"ü")}}, {U8(u8"ß"), {"s", U8(u8"ß")}},
      {U8(u8"Ä"), {"A", U8(u8"Ä")}}, {U8(u8"Ö"), {"O", U8(u8"Ö")}}, {U8(u8"Ü"), {"U", U8(u8"Ü")}},
  };
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::string ch = utf8.substr(i, len);
    i += len;
    if (len == 1) {
      out += ch;
      continue;
    }
    auto it = known.find(ch);
    EXPECT_NE(it, known.end()) << "a character the test does not know: " << ch;
    if (it != known.end()) out += charset == Charset::C ? it->second.first : it->second.second;
  }
  return out;
}

struct TermRunCase {
  const char* Name;
  const char* Term;
  Charset Set;
  bool Draws;
  bool Colours;
};

void PrintTo(const TermRunCase& c, std::ostream* os) { *os << c.Name; }

class TerminalRunTest : public ::testing::TestWithParam<TermRunCase> {};

// A fatal error in test mode: the exit handler's box over the error box,
// and a prompt with an umlaut before it; the same keys as on a pipe.
TEST_P(TerminalRunTest, FinalScreenIsThePipesInTheTerminalsCharacters) {
  const TermRunCase& tc = GetParam();
  if (tc.Set == Charset::Latin1 && TheLatin1Locale().Dir.empty())
    GTEST_SKIP() << "localedef cannot make " << Latin1Locale::Name << " here";
  Tree tree, other;
  for (Tree* t : {&tree, &other}) {
    kt::Setup s(*t);
    s.Boxes.clear();
    t->LayOut(s);
  }
  RunOptions opts;
  opts.KoppelTest = "ON";
  opts.Stdin = "\r\r\r\r";
  opts.TimeoutSeconds = 60;
  RunResult onPipe = tree.Run(opts);
  ASSERT_EQ(onPipe.ExitCode, 9);
  std::vector<std::string> want;
  for (int r = 1; r <= ScreenRows; ++r) want.push_back(AsShownIn(tc.Set, Row(onPipe, r)));
  ASSERT_NE(want[0], "");

  PtyRun run = RunOnPty(other, tc.Term, tc.Set, {"FIDO.CFG"}, {{"KOPPELTEST", "ON"}}, "\r\r\r\r");
  ASSERT_TRUE(WIFEXITED(run.Status)) << run.Status;
  EXPECT_EQ(WEXITSTATUS(run.Status), 9);
  // The run's line on standard error shares the terminal, once: after the
  // screen where one is drawn (the terminal given back), else at once.
  const std::string note = onPipe.Stderr.substr(0, onPipe.Stderr.find('\n')) + "\r\n";
  ASSERT_GT(note.size(), 2u);
  std::string out = run.Bytes;
  const size_t noted = out.find(note);
  ASSERT_NE(noted, std::string::npos) << out;
  out.erase(noted, note.size());
  EXPECT_EQ(out.find(note), std::string::npos) << out;
  if (tc.Draws) {
    EXPECT_EQ(noted, out.size());
  }
  // Where nothing is drawn the pipe's summary follows the screen, a blank
  // line between; a terminal drawn on gets none.
  ASSERT_EQ(onPipe.Summary.size(), 3u) << onPipe.Screen;
  std::string summary = "\r\n";
  for (const std::string& line : onPipe.Summary) summary += line + "\r\n";
  if (tc.Draws) {
    EXPECT_EQ(out.find(onPipe.Summary[2]), std::string::npos) << out;
  } else {
    ASSERT_TRUE(out.ends_with(summary)) << out;
    out.erase(out.size() - summary.size());
  }
  EXPECT_EQ(ShownRows(tc.Set == Charset::Latin1 ? Latin1ToUtf8(out) : out), want) << out;
  for (unsigned char b : out) {
    if (tc.Set == Charset::C) {
      ASSERT_LT(b, 0x80) << out;
    }
    if (tc.Set == Charset::Latin1 && b >= 0x80) {
      ASSERT_TRUE(b == 0xE4 || b == 0xF6 || b == 0xFC || b == 0xDF) << int(b);
    }
  }
  if (!tc.Draws) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    return;
  }
  EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
  bool colour = false, reset = false;
  for (size_t i = out.find("\x1b["); i != std::string::npos; i = out.find("\x1b[", i + 1)) {
    size_t k = i + 2;
    while (k < out.size() && ((out[k] >= '0' && out[k] <= '9') || out[k] == ';')) ++k;
    if (k >= out.size() || out[k] != 'm') continue;
    (out.compare(i, k + 1 - i, "\x1b[0m") == 0 ? reset : colour) = true;
  }
  EXPECT_EQ(colour, tc.Colours) << out;
  EXPECT_TRUE(reset);
}

constexpr TermRunCase kRunCases[] = {
    {"XtermUtf8", "xterm", Charset::Utf8, true, true},
    {"XtermC", "xterm", Charset::C, true, true},
    {"XtermLatin1", "xterm", Charset::Latin1, true, true},
    {"Vt100Utf8", "vt100", Charset::Utf8, true, false},
    {"Vt100C", "vt100", Charset::C, true, false},
    {"Vt100Latin1", "vt100", Charset::Latin1, true, false},
    {"DumbUtf8", "dumb", Charset::Utf8, false, false},
    {"DumbC", "dumb", Charset::C, false, false},
    {"DumbLatin1", "dumb", Charset::Latin1, false, false},
    {"UnsetUtf8", nullptr, Charset::Utf8, false, false},
    {"UnsetC", nullptr, Charset::C, false, false},
    {"UnsetLatin1", nullptr, Charset::Latin1, false, false},
};

INSTANTIATE_TEST_SUITE_P(Terms, TerminalRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// What the end of a run leaves on standard output, wherever that is: the
// final screen drawn on a terminal that can take it; else the final screen
// as text, cut to a narrower window, and the run's summary after it. A
// window that became too small during the run gets the final screen as
// text, cut to it, and no summary, since the screen was drawn.
struct EndCase {
  const char* Name;
  bool OnPty;         // else standard input and output are pipes
  const char* Term;   // on a pseudo-terminal
  PtyWindow Window;
  bool TestMode;      // the exit handler's box ends the run, and a resize can wait at a prompt
  bool Drawn;
  const char* Notice; // the small window's notice ends so; nullptr: none
  int TextColumns;    // the final screen as text, cut to so many columns; 0: none
  bool Summary;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.Name; }

class RunEndTest : public ::testing::TestWithParam<EndCase> {};

// One packet sent, one empty one skipped, one file received.
void LayOutSmallNetcall(Tree& tree) {
  kt::Setup s(tree);
  s.Command.Add("Send=24153012.PKT").Add("Send=24153013.PKT");
  tree.LayOut(s);
  tree.WriteFile("XP/24153012.PKT", std::string(200, 'p'));
  tree.WriteFile("XP/24153013.PKT", std::string(60, 'e'));
  tree.WriteFile("MCM/IN/NODELIST.Z54", std::string(3000, 'n'));
}

TEST_P(RunEndTest, FinalScreenAndSummaryWhereTheyBelong) {
  const EndCase& c = GetParam();
  Tree tree;
  LayOutSmallNetcall(tree);
  const std::vector<std::string> summary = {
      "koppel: sent 1 of 2 entries CrossPoint listed; skipped 1: 24153013.PKT (Empty PKT)",
      "koppel: received 1 file, sorted 0 into the spool directories",
      "koppel: exit code 0: CrossPoint marks its mail sent",
  };
  // The final screen: cleared by the normal end, or the exit handler's box.
  std::vector<std::string> screen;
  if (c.TestMode) screen = ExitBox(false, 0, 0, 0, 0);
  auto text = [&](const char* eol) {
    std::string t;
    for (const std::string& row : screen) {
      std::string cut;
      size_t i = 0;
      for (int column = 0; column < c.TextColumns && i < row.size(); ++column) {
        unsigned char b = static_cast<unsigned char>(row[i]);
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        cut += row.substr(i, len);
        i += len;
      }
      while (!cut.empty() && cut.back() == ' ') cut.pop_back();
      t += cut + eol;
    }
    return t;
  };
  const std::string keys(400, '\r');

  if (!c.OnPty) {
    RunOptions opts;
    if (c.TestMode) opts.KoppelTest = "ON";
    opts.Stdin = keys;
    opts.TimeoutSeconds = 60;
    Process run(ChildArguments(opts), ChildEnvironment(opts), tree.Host("XP").string());
    run.Feed(opts.Stdin, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    RunResult r = run.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string want = text("\n");
    if (!want.empty()) want += "\n";
    for (const std::string& line : summary) want += line + "\n";
    EXPECT_EQ(r.Screen, want);
    EXPECT_EQ(r.Stderr, "");
  } else {
    std::map<std::string, std::string> env;
    if (c.TestMode) env["KOPPELTEST"] = "ON";
    PtyRun r = RunOnPty(tree, c.Term, Charset::Utf8, {"FIDO.CFG"}, env, keys, {}, c.Window);
    ASSERT_TRUE(WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0) << r.Status << r.Bytes;
    std::string out = r.Bytes;
    const std::string small = c.Window.NewColumns ? std::to_string(c.Window.NewColumns) + "x" +
                                                        std::to_string(c.Window.NewRows)
                                                  : std::to_string(c.Window.Columns) + "x" +
                                                        std::to_string(c.Window.Rows);
    const std::string notice =
        c.Notice ? "koppel: warning: terminal " + small + " is smaller than 80x25; " + c.Notice + "\r\n" : "";
    std::string tail = notice + text("\r\n");
    if (c.Summary) {
      if (c.TextColumns > 0 && !screen.empty()) tail += "\r\n";
      for (const std::string& line : summary) tail += line + "\r\n";
    }
    if (!c.Drawn) {
      EXPECT_EQ(out, tail);
    } else {
      EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << out;
      EXPECT_EQ(out.find(summary[2]), std::string::npos) << out;
      if (c.Notice) {
        // The final screen as text follows what was drawn, as the end of all.
        const size_t at = out.rfind("koppel: warning: ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), tail);
      } else {
        EXPECT_EQ(out.find("koppel: warning: "), std::string::npos) << out;
        std::vector<std::string> want(ScreenRows);
        for (size_t i = 0; i < screen.size(); ++i) want[i] = screen[i];
        EXPECT_EQ(ShownRows(out), want) << out;
      }
    }
  }
}

constexpr EndCase kEndCases[] = {
    {"Pipe", false, nullptr, {}, false, false, nullptr, 80, true},
    {"PipeTestMode", false, nullptr, {}, true, false, nullptr, 80, true},
    {"Dumb", true, "dumb", {}, false, false, nullptr, 80, true},
    {"DumbNarrowTestMode", true, "dumb", {60, 25}, true, false, nullptr, 60, true},
    {"SmallWindow", true, "xterm", {60, 20}, false, false, "the screen follows at the end of the run", 60, true},
    {"SmallWindowTestMode", true, "xterm", {60, 20}, true, false, "the screen follows at the end of the run", 60,
     true},
    {"ShrunkDuringTheRun", true, "xterm", {80, 25, "DATEI : ", 60, 20}, true, true, "the final screen follows", 60,
     false},
    {"FullWindow", true, "xterm", {}, false, true, nullptr, 0, false},
    {"FullWindowTestMode", true, "xterm", {}, true, true, nullptr, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Ends, RunEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The write calls on standard output in an strace log of write and writev.
int StdOutWrites(const std::string& log) {
  std::ifstream in(log);
  int writes = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("write(1,", 0) == 0 || line.rfind("writev(1,", 0) == 0) ++writes;
  return writes;
}

// A netcall of many received files on a terminal: throttled, its thousands
// of flushes (two a block, a log line a file) reach the terminal in a few
// writes; the last picture is the one every flush sent shows, and the
// pipe's.
TEST(TerminalThrottleTest, ManyFilesTakeFarFewerWritesThanFilesAndEndOnTheSamePicture) {
  const std::string strace = StraceProgram();
  REQUIRE_STRACE(strace);
  constexpr int Files = 300;
  Tree pipe, plain, held;
  for (Tree* t : {&pipe, &plain, &held}) {
    kt::Setup s(*t);
    t->LayOut(s);
    for (int i = 0; i < Files; ++i) {
      char name[32];
      snprintf(name, sizeof name, "MCM/IN/F%04d.DAT", i);
      t->WriteFile(name, std::string(3000, static_cast<char>('a' + i % 26)));
    }
  }
  RunResult onPipe = pipe.Run();
  ASSERT_EQ(onPipe.ExitCode, 0) << onPipe.Stderr;
  ASSERT_EQ(pipe.List("XP/FILES").size(), static_cast<size_t>(Files));
  std::vector<std::string> want;
  for (int r = 1; r <= ScreenRows; ++r) want.push_back(Row(onPipe, r));
  while (!want.empty() && want.back().empty()) want.pop_back();

  struct Seen {
    std::vector<std::string> Rows;
    int Writes = 0;
  };
  auto run = [&](const Tree& tree, const char* throttle) {
    const std::string log = tree.Host("writes.log").string();
    std::map<std::string, std::string> env;
    if (throttle) env["KOPPEL_SCREEN_THROTTLE"] = throttle;
    PtyRun r = RunOnPty(tree, "xterm", Charset::Utf8, {"FIDO.CFG"}, env, "",
                        {strace, "-qq", "-s", "0", "-e", "trace=write,writev", "-e", "signal=none", "-o", log});
    EXPECT_TRUE(WIFEXITED(r.Status) && WEXITSTATUS(r.Status) == 0) << r.Status;
    Seen seen;
    seen.Rows = ShownRows(r.Bytes);
    while (!seen.Rows.empty() && seen.Rows.back().empty()) seen.Rows.pop_back();
    seen.Writes = StdOutWrites(log);
    return seen;
  };
  Seen unthrottled = run(plain, "0");
  Seen throttled = run(held, nullptr);
  EXPECT_EQ(plain.List("XP/FILES").size(), static_cast<size_t>(Files));
  EXPECT_EQ(held.List("XP/FILES").size(), static_cast<size_t>(Files));
  EXPECT_EQ(throttled.Rows, unthrottled.Rows);
  EXPECT_EQ(throttled.Rows, want);
  EXPECT_GT(unthrottled.Writes, 2 * Files);
  EXPECT_LT(throttled.Writes, Files / 2);
}

}  // namespace
