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
    const std::vector<kt::WrongJournal> cases = kt::WrongJournals(tree);
    if (i >= cases.size()) break;
    const kt::WrongJournal& c = cases[i];
    SCOPED_TRACE(c.Name);
    tree.LayOutStandard();
    c.LayOut(tree);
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
