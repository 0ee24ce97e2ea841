// The real koppel on a tree whose KOPPEL.JRN has correct check sums but a
// record that must not be used: a temporary that is none or lies outside the
// run's directories, an append whose cut point lies before its kept tail, a
// truncate or a rename of files outside. The run ends with error 33 before
// it touches anything, the journal stays for a person, and the message
// names the record and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "support/journal.h"
#include "support/netcall.h"

namespace {

namespace fs = std::filesystem;
namespace K = kt::JournalKind;
using kt::JournalBlock;

// Every file of the tree by its path, with its bytes.
std::map<std::string, std::string> Files(const kt::Tree& t) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(t.Root()))
    if (e.is_regular_file()) {
      const std::string rel = fs::relative(e.path(), t.Root()).string();
      files[rel] = t.ReadFile(rel);
    }
  return files;
}

struct Case {
  std::string Name;
  JournalBlock Record;
  std::string Why;  // after "KOPPEL.JRN: record 3 "
};

const std::string Flow(const kt::Tree& t) {
  return "^" + t.Dos("XP/OLD.PKT") + "\r\n" + std::string(40, 'f') + "\r\n";
}

// The cases on the tree t.
std::vector<Case> Cases(const kt::Tree& t) {
  const std::string flow = Flow(t);
  const int32_t flowSize = static_cast<int32_t>(flow.size());
  auto copy = [&](const std::string& temp) {
    JournalBlock b;
    b.Kind = K::HandOverCopy;
    b.Size = 5;
    b.A = t.Dos("XP/0000000A.PKT");
    b.B = temp;
    b.C = t.Dos("MCM/OUT/0000000B.PKT");
    return b;
  };
  auto append = [&](const std::string& file, int32_t size, int32_t cut, int32_t after,
                    const std::string& tail) {
    JournalBlock b;
    b.Kind = K::Append;
    b.Flags = 1;
    b.Size = size;
    b.CutAt = cut;
    b.After = after;
    b.A = file;
    b.Tail = tail;
    return b;
  };
  JournalBlock rename;
  rename.Kind = K::Rename;
  rename.Size = 14;
  rename.A = t.Dos("X/OLD.TXT");
  rename.B = t.Dos("X/A.TXT");
  return {
      {"a temporary up and out", copy("..\\X\\A.TXT"), "names ..\\X\\A.TXT outside the run's directories"},
      {"a temporary by an absolute path outside", copy(t.Dos("X/A.TXT")),
       "names " + t.Dos("X/A.TXT") + " outside the run's directories"},
      {"the configuration as a temporary", copy("KOPPEL.INI"),
       "names KOPPEL.INI as a temporary, not by a temporary's name"},
      {"an append cut before its kept tail",
       append(t.Dos("MCM/OUT/09850131.FLO"), flowSize, flowSize - 30, flowSize + 9,
              flow.substr(flow.size() - 10)),
       "has lengths that do not agree"},
      {"a truncate of a file outside", append(t.Dos("X/A.TXT"), 3, 3, 20, ""),
       "names " + t.Dos("X/A.TXT") + " outside the run's directories"},
      {"a rename of files outside", rename, "names " + t.Dos("X/OLD.TXT") + " outside the run's directories"},
  };
}

// What differs between two views of the tree, one text each.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [rel, bytes] : after)
    if (!before.count(rel)) changes.push_back("new: " + rel);
    else if (before.at(rel) != bytes) changes.push_back("changed: " + rel);
  for (const auto& [rel, bytes] : before)
    if (!after.count(rel)) changes.push_back("gone: " + rel);
  return changes;
}

TEST(JournalCheck, ARecordThatMustNotBeUsedLeavesEveryFileAsItIs) {
  for (size_t i = 0;; ++i) {
    kt::Tree tree;
    const std::vector<Case> cases = Cases(tree);
    if (i >= cases.size()) break;
    const Case& c = cases[i];
    SCOPED_TRACE(c.Name);
    tree.LayOutStandard();
    tree.WriteFile("MCM/OUT/09850131.FLO", Flow(tree));
    tree.WriteFile("X/A.TXT", "someone else's");
    auto blocks = kt::JournalHead(tree.Dos("MCM/OUT"), tree.Dos("XP/FILES") + "\\",
                                  tree.Dos("XP/SPOOL") + "\\", tree.Dos("MCM/IN") + "\\");
    blocks[3] = c.Record;
    tree.WriteFile("XP/KOPPEL.JRN", kt::JournalBytes(0x2468ACE, blocks));
    const auto before = Files(tree);

    const kt::RunResult run = tree.Run();
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 3) << "signal " << run.Signal;
    EXPECT_NE(run.Stderr.find("koppel: error 33: "), std::string::npos) << run.Stderr << run.TrimmedScreen();
    EXPECT_NE(run.Stderr.find("(KOPPEL.JRN: record 3 " + c.Why + "; kept for a person)"),
              std::string::npos)
        << run.Stderr;
    EXPECT_EQ(Changes(before, Files(tree)), std::vector<std::string>{});
  }
}

}  // namespace
