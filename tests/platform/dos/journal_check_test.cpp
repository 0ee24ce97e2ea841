// KOPPEL.EXE under DOSBox refuses the wrong journals as the native koppel
// does: error 33 before anything is touched, every file as it was, the
// journal kept.
#include <gtest/gtest.h>

#include "harness.h"
#include "support/journal.h"

namespace {

TEST(JournalCheckDifferential, KoppelExeLeavesAWrongJournalAndEveryFileAsTheNativeBuildDoes) {
  kt::Tree names;
  const size_t count = kt::WrongJournals(names).size();
  std::vector<dt::Scenario> s;
  for (size_t i = 0; i < count; ++i) {
    dt::Scenario c;
    c.Name = kt::WrongJournals(names)[i].Name;
    c.After = [i](kt::Tree& t) { kt::WrongJournals(t)[i].LayOut(t); };
    c.End = dt::Ending::Fatal;
    s.push_back(c);
  }
  dt::Differential d(s);
  RUN_DIFFERENTIAL(d);
  d.CompareAll();
  for (size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(s[i].Name);
    EXPECT_EQ(d.Dos(i).ExitCode, 3);
    // The native side, which CompareAll holds it to, is seen to change
    // nothing in the end-to-end test of the same journals.
    const auto& tree = d.Dos(i).Tree;
    ASSERT_TRUE(tree.count("X/A.TXT") && tree.count("XP/KOPPEL.JRN") && tree.count("XP/KOPPEL.INI"));
    EXPECT_EQ(tree.at("X/A.TXT").Bytes, "someone else's");
    EXPECT_EQ(tree.at("XP/KOPPEL.JRN").Bytes, d.TreeOf(i).ReadFile("XP/KOPPEL.JRN"));
    EXPECT_EQ(tree.count("XP/0471.TMP"), 0u) << "a netcall log was written";
  }
}

}  // namespace
