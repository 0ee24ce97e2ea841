// The options of a Linux command: --help and --version answer on standard
// output and end at once, before anything is drawn, read or touched; any
// other argument is the command file as before, and DOS's "/?" shows the
// syntax.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "gateway/helpers/version.h"
#include "screen.h"
#include "support/locales.h"
#include "support/netcall.h"
#include "support/process.h"
#include "support/shell.h"

using namespace kt;

namespace {

// Every entry below the root with its kind, size and modification time.
std::map<std::string, std::string> Snapshot(const Tree& tree) {
  std::map<std::string, std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree.Root())) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    all[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec);
  }
  return all;
}

struct OptionCase {
  const char* Option;
  bool Help;  // else the version
};

const OptionCase kOptions[] = {{"--help", true}, {"-h", true}, {"--version", false}, {"-V", false}};

}  // namespace

TEST(OptionsTest, HelpAndVersionAnswerOnStandardOutputAndTouchNothing) {
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.Option);
    Tree tree;
    tree.LayOutStandard();
    const auto before = Snapshot(tree);
    RunOptions opts;
    opts.Args = {c.Option};
    opts.KoppelTest = "ON";  // no exit handler's box either
    opts.Stdin = "";
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stderr, "");
    if (c.Help) {
      EXPECT_EQ(r.Screen.rfind("Usage: koppel COMMANDFILE\n"
                               "       koppel --check COMMANDFILE\n"
                               "       koppel --help | --version\n\n",
                               0),
                0u)
          << r.Screen;
      for (const char* line : {"      --check    show what a netcall with COMMANDFILE would do, and change\n",
                               "  -h, --help     show this text and end\n",
                               "  -V, --version  show the version and end\n",
                               "The screen is in German, or in English when COMMANDFILE has a line\n"
                               "Language=E, as CrossPoint writes it with its English resources.\n",
                               "man koppel\n"})
        EXPECT_NE(r.Screen.find(line), std::string::npos) << line;
      EXPECT_TRUE(r.Screen.ends_with("man koppel\n")) << "nothing after the text";
    } else {
      EXPECT_EQ(r.Screen, "koppel " + Utf8(KOPPEL_VERSION) + "\n");
    }
    // No banner, no frame, no cleared screen: only the text.
    EXPECT_EQ(r.Screen.find("KOPPEL   V"), std::string::npos);
    EXPECT_EQ(r.Screen.find('\x1b'), std::string::npos);
    EXPECT_EQ(Snapshot(tree), before);
  }
}

// The version's "ß" as the other lines give it: the locale's own byte where
// its set has one, a stand-in where it has none, UTF-8 where it is UTF-8.
TEST(OptionsTest, TheVersionFollowsTheLocale) {
  struct Case {
    const char* Label;
    std::vector<std::pair<std::string, std::string>> Env;
    bool Latin1;
    const char* SharpS;  // what the version's code page 437 "ß" becomes
  };
  const Case cases[] = {
      {"C", {{"LC_ALL", "C"}}, false, "s"},
      {"POSIX by LANG", {{"LANG", "POSIX"}}, false, "s"},
      {"UTF-8", {{"LC_ALL", "C.UTF-8"}}, false, "\xC3\x9F"},
      {"UTF-8 by name, not installed", {{"LC_CTYPE", "xx_YY.UTF-8"}}, false, "\xC3\x9F"},
      // Last: where the system cannot make the locale, the rest has run.
      {"Latin-1", {{"LC_ALL", Latin1Locale::Name}}, true, "\xDF"},
  };
  const std::string version = KOPPEL_VERSION;
  const size_t sharpS = version.find('\xE1');
  ASSERT_NE(sharpS, std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    if (c.Latin1 && TheLatin1Locale().Dir.empty())
      GTEST_SKIP() << "localedef cannot make " << Latin1Locale::Name << " here";
    Tree tree;
    tree.LayOutStandard();
    RunOptions opts;
    opts.Args = {"--version"};
    opts.Stdin = "";
    opts.ExtraEnv = c.Env;
    if (c.Latin1) opts.ExtraEnv.emplace_back("LOCPATH", TheLatin1Locale().Dir);
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0);
    std::string answer = version;
    answer.replace(sharpS, 1, c.SharpS);
    EXPECT_EQ(r.Screen, "koppel " + answer + "\n");
    EXPECT_EQ(r.Stderr, "");
  }
}

namespace {

// koppel with args on a pseudo-terminal of its own, in the tree's
// CrossPoint directory: all it wrote there, and whether the terminal was
// left in its cooked mode.
std::string OnATerminal(const Tree& tree, const std::vector<std::string>& args, bool& cooked) {
  // The harness's environment: UTF-8 unless a test sets another locale.
  std::vector<std::string> env = ChildEnvironment(RunOptions{});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(KOPPEL_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string cwd = tree.Host("XP").string();
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(KOPPEL_BINARY, argv.data(), envp.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child closed its side
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  struct termios after {};
  cooked = tcgetattr(master, &after) == 0 && (after.c_lflag & ICANON) != 0;
  close(master);
  return out;
}

}  // namespace

// On a terminal the answer is the text alone: no screen is set up.
TEST(OptionsTest, OnATerminalNoScreenIsDrawn) {
  Tree tree;
  tree.LayOutStandard();
  bool cooked = false;
  const std::string version = OnATerminal(tree, {"--version"}, cooked);
  EXPECT_EQ(version, "koppel " + Utf8(KOPPEL_VERSION) + "\r\n");
  EXPECT_TRUE(cooked);
  const std::string help = OnATerminal(tree, {"-h"}, cooked);
  EXPECT_EQ(help.rfind("Usage: koppel COMMANDFILE\r\n", 0), 0u) << help;
  EXPECT_EQ(help.find('\x1b'), std::string::npos);
  // Where the program does start, the terminal sees its screen.
  const std::string syntax = OnATerminal(tree, {}, cooked);
  EXPECT_NE(syntax.find("\x1b["), std::string::npos);
}

// Standard input stays open and nothing is typed: the answer does not wait.
TEST(OptionsTest, HelpDoesNotWaitForAKey) {
  Tree tree;
  tree.LayOutStandard();
  RunOptions opts;
  opts.Args = {"--help"};
  opts.Stdin = "";
  Koppel run(tree, opts);
  bool ended = false;
  // A safety net far beyond any start; the error pause would take 30 s.
  for (int i = 0; i < 2000 && !(ended = run.Ended()); ++i) usleep(10000);
  EXPECT_TRUE(ended) << "the run waits for input";
  RunResult r = run.Wait();
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(OptionsTest, AFailedWriteOfTheAnswerEndsWithOne) {
  Tree tree;
  tree.LayOutStandard();
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    std::string command = "cd " + ShellQuote(tree.Host("XP").string()) + " && " +
                          ShellQuote(KOPPEL_BINARY) + " " + option + " >/dev/full";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// Only the option as the one argument is one (and --check with its file);
// the rest keeps the rules of the command line: a wrong count shows the
// syntax and ends with 0, one argument is the command file, unless it is
// an option the program does not know.
TEST(OptionsTest, OtherArgumentsKeepTheirMeaning) {
  struct Case {
    std::vector<std::string> Args;
    int Exit;
    const char* Row4;    // the syntax, or "" for a fatal error's screen
    const char* Stderr;  // the standard error line, or ""
  };
  const Case cases[] = {
      {{"--help", "FIDO.CFG"}, 0, "SYNTAX: KOPPEL <COMMANDFILE>", ""},
      {{"FIDO.CFG", "--version"}, 0, "SYNTAX: KOPPEL <COMMANDFILE>", ""},
      {{"/?"}, 0, "SYNTAX: KOPPEL <COMMANDFILE>", ""},
      {{"--check", "FIDO.CFG", "X"}, 0, "SYNTAX: KOPPEL <COMMANDFILE>", ""},
      {{"FIDO"}, 9, "", "koppel: error 95: Fehler beim Lesen der FIDO.CFG (FIDO: file not found)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
    Tree tree;
    tree.LayOutStandard();
    RunOptions opts;
    opts.Args = c.Args;
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.Exit);
    EXPECT_EQ(r.Stderr, c.Stderr);
    if (*c.Row4) {
      EXPECT_EQ(Upper(Row(r, 4)), c.Row4);
    } else {
      EXPECT_EQ(Row(r, 11).find(Utf8("    │ KOPPEL-Fehler: Fehler beim Lesen der FIDO.CFG"_cp437)),
                0u)
          << Row(r, 11);
    }
    EXPECT_FALSE(tree.LogExists());
  }
}

// An option the program does not know, or --check without its file, is a
// usage error: named on standard error, exit code 64, nothing drawn, read
// or touched.
TEST(OptionsTest, AnUnknownOptionIsAUsageError) {
  struct Case {
    const char* Arg;
    const char* Stderr;
  };
  const Case cases[] = {
      {"--HELP", "koppel: unknown option: --HELP (koppel --help lists them)\n"},
      {"-v", "koppel: unknown option: -v (koppel --help lists them)\n"},
      {"--", "koppel: unknown option: -- (koppel --help lists them)\n"},
      {"--check=FIDO.CFG", "koppel: unknown option: --check=FIDO.CFG (koppel --help lists them)\n"},
      {"--check", "koppel: --check needs the command file: koppel --check COMMANDFILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arg);
    Tree tree;
    tree.LayOutStandard();
    const auto before = Snapshot(tree);
    RunOptions opts;
    opts.Args = {c.Arg};
    opts.Stdin = "";
    RunResult r = tree.Run(opts);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 64);
    EXPECT_EQ(r.Stderr, c.Stderr);
    EXPECT_EQ(r.Screen, "");
    EXPECT_EQ(Snapshot(tree), before);
  }
}
