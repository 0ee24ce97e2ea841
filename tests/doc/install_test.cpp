// cmake --install puts the program, its manual page, the example
// KOPPEL.INI and, when built, the DOS programs where a Linux system looks
// for them, as the build made them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/netcall.h"
#include "support/packet.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Install, PutsEveryFileInItsPlace) {
  kt::ScratchDir scratch;
  scratch.Make(false);
  const fs::path prefix = fs::path(scratch.Root) / "prefix dir";
  int status = 0;
  const std::string log = kt::Shell(std::string("'") + CMAKE_COMMAND_PATH + "' --install '" +
                                    KOPPEL_BUILD_DIR + "' --prefix '" + prefix.string() + "' 2>&1",
                                status);
  ASSERT_EQ(status, 0) << log;

  struct Placed {
    const char* Installed;  // below the prefix
    std::string From;       // what it must equal
    bool Executable;
  };
  const std::string build = KOPPEL_BUILD_DIR, source = KOPPEL_SOURCE_DIR;
  std::vector<Placed> files = {
      {"bin/koppel", KOPPEL_INSTALLED_BINARY, true},
      {"share/man/man1/koppel.1", source + "/doc/koppel.1", false},
      {"share/doc/koppel/KOPPEL.INI", source + "/doc/KOPPEL.INI", false},
  };
  if (KOPPEL_DOS_INSTALLED) {
    files.push_back({"share/koppel/dos/KOPPEL.EXE", build + "/dos/KOPPEL.EXE", false});
    files.push_back({"share/koppel/dos/ATTRAPPE.COM", build + "/fossil/ATTRAPPE.COM", false});
  }
  size_t regular = 0;
  for (const auto& e : fs::recursive_directory_iterator(prefix))
    if (e.is_regular_file()) ++regular;
  EXPECT_EQ(regular, files.size()) << "only these files";
  for (const Placed& f : files) {
    SCOPED_TRACE(f.Installed);
    const fs::path at = prefix / f.Installed;
    ASSERT_TRUE(fs::is_regular_file(at));
    const std::string bytes = ReadAll(at);
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == ReadAll(f.From)) << "differs from " << f.From;
    struct stat st {};
    ASSERT_EQ(stat(at.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, f.Executable);
  }

  // The installed program runs from there, and man finds its page.
  const std::string out = kt::Shell("'" + (prefix / "bin/koppel").string() + "' --version", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("koppel ", 0), 0u) << out;
  if (kt::Shell("command -v man >/dev/null 2>&1", status), status == 0) {
    const std::string page = kt::Shell("MANWIDTH=80 MANPATH='" + (prefix / "share/man").string() +
                                       "' man koppel 2>/dev/null | col -b",
                                   status);
    EXPECT_TRUE(std::regex_search(page, std::regex("koppel +- +gateway +between +the +offline")))
        << page.substr(0, 400);
  }
  scratch.Remove();
}

// The tests' machinery (fake clock, fault plan and trace, rename hooks) is
// in the tests' build of koppel alone: the installed program names none of
// it, in its texts or in its symbols. Each word is looked for in the tests'
// build too, so that a word the check could never find is caught.
TEST(Install, TheProgramHoldsNoneOfTheTestsMachinery) {
  const std::string installed = ReadAll(KOPPEL_INSTALLED_BINARY), tests = ReadAll(KOPPEL_BINARY);
  ASSERT_FALSE(installed.empty());
  ASSERT_NE(std::string(KOPPEL_INSTALLED_BINARY), std::string(KOPPEL_BINARY));
  for (const char* word : {"KOPPEL_FAULTS", "KOPPEL_FAULT_TRACE", "KOPPEL_FAKE_TIME", "KOPPEL_SCREEN_THROTTLE",
                           "not a fault plan",
                           "createnew", "findfirst", "freespace", "SetFaultPlan", "SetFaultTrace",
                           "FakeClock", "SetRenameRace", "ForceRenameWay"}) {
    EXPECT_NE(tests.find(word), std::string::npos) << word << " is not in the tests' build";
    EXPECT_EQ(installed.find(word), std::string::npos) << word;
  }
}

// Every file and folder below top with its bytes, but the log: its dates
// and times are the clock's.
std::map<std::string, std::string> Contents(const fs::path& top) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    if (rel == "XP/0471.TMP") continue;
    all[rel] = e.is_directory() ? "<folder>" : ReadAll(e.path());
  }
  return all;
}

std::string LogWithoutTimes(const kt::Tree& tree) {
  static const std::regex clock("[0-9][0-9]\\.[0-9][0-9]\\.[0-9]{4}|[0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
  return std::regex_replace(tree.ReadFile("XP/0471.TMP"), clock, "#");
}

// The installed program, which reaches the backend through its direct
// calls and not through the tests' layer, runs a whole netcall as the
// tests' build does, on the same tree; a fault plan and a trace file in its
// environment mean nothing to it.
TEST(Install, TheProgramRunsANetcallAsTheTestsBuildAndIgnoresAFaultPlan) {
  kt::Tree tree;
  kt::Setup setup(tree);
  tree.WriteFile("XP/24153012.PKT", kt::BuildPacket(kt::PacketAddress{2, 2437, 305, 0}, 1200));
  tree.WriteFile("XP/449BFEDB.TH1", std::string(5000, 'B'));
  setup.Command.Add("Send=24153012.PKT");
  setup.Command.Add("Send=449BFEDB.TH1");
  tree.LayOut(setup);
  const fs::path before = tree.Top().string() + ".before";
  fs::copy(tree.Top(), before, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string trace = tree.Top().string() + ".trace";

  kt::RunOptions installed;
  installed.Binary = KOPPEL_INSTALLED_BINARY;
  installed.ExtraEnv = {{"KOPPEL_FAULTS", "crash@1"}, {"KOPPEL_FAULT_TRACE", trace}};
  const kt::RunResult a = tree.Run(installed);
  const auto afterInstalled = Contents(tree.Top());
  const std::string logInstalled = LogWithoutTimes(tree);

  fs::remove_all(tree.Top());
  fs::copy(before, tree.Top(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::remove_all(before);
  const kt::RunResult b = tree.Run(kt::RunOptions());

  EXPECT_EQ(a.Signal, 0);
  EXPECT_EQ(a.ExitCode, 0) << a.Stderr;
  EXPECT_EQ(a.Stderr, "");
  EXPECT_FALSE(fs::exists(trace));
  EXPECT_EQ(b.ExitCode, 0) << b.Stderr;
  EXPECT_EQ(a.Screen, b.Screen);
  EXPECT_EQ(afterInstalled, Contents(tree.Top()));
  EXPECT_EQ(logInstalled, LogWithoutTimes(tree));
  EXPECT_NE(logInstalled.find("mail transfer completed"), std::string::npos) << logInstalled;
  EXPECT_EQ(afterInstalled.count("MCM/OUT/24153012.PKT"), 1u);
  fs::remove(trace);
}

}  // namespace
