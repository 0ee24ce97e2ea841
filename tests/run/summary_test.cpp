// The summary koppel gives after the final screen where it draws on no
// terminal: what was sent, skipped and received, and what the exit code
// tells CrossPoint, for the ways a run can end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/netcall.h"

using namespace kt;

namespace {

struct SummaryCase {
  const char* Name;
  std::function<void(Tree&, kt::Setup&)> Before;  // change the setup
  std::function<void(Tree&)> After;                // change the laid-out tree
  const char* Faults;                              // KOPPEL_FAULTS, or none
  int ExitCode;                                    // -1: ended by SIGINT
  std::vector<std::string> Summary;                // none: no summary at all
  std::vector<std::string> Args = {"FIDO.CFG"};
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.Name; }

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

void SendTwo(Tree&, kt::Setup& s) { s.Command.Add("Send=24153012.PKT").Add("Send=24153013.PKT"); }

// Two packets to send, a file and a mail bundle for the called box in the
// inbound.
void TwoPacketsAndTheInbound(Tree& t) {
  t.WriteFile("XP/24153012.PKT", std::string(200, 'p'));
  t.WriteFile("XP/24153013.PKT", std::string(300, 'q'));
  t.WriteFile("MCM/IN/NODELIST.Z54", std::string(3000, 'n'));
  t.WriteFile("MCM/IN/0985011E.TH0", std::string(400, 'm'));
}

const SummaryCase kCases[] = {
    {"AllWell", SendTwo, TwoPacketsAndTheInbound, nullptr, 0,
     {"koppel: sent 2 of 2 entries CrossPoint listed",
      "koppel: received 2 files, sorted 1 into the spool directories",
      "koppel: exit code 0: CrossPoint marks its mail sent"}},
    {"NothingListedNothingThere", nullptr, nullptr, nullptr, 0,
     {"koppel: nothing to send", "koppel: received nothing",
      "koppel: exit code 0: CrossPoint marks its mail sent"}},
    {"AnEntryNotFound",
     [](Tree& t, kt::Setup& s) {
       SendTwo(t, s);
       s.Command.Add("Send=NOPE.PKT");
     },
     TwoPacketsAndTheInbound, nullptr, 2,
     {"koppel: sent none of 3 entries CrossPoint listed; skipped 1: NOPE.PKT (File not found)",
      "koppel: received 2 files, sorted 1 into the spool directories",
      "koppel: exit code 2: hand-over taken back, CrossPoint sends its mail again"}},
    // Every entry skipped: three by name, the rest by their number.
    {"NodeBusy",
     [](Tree& t, kt::Setup& s) {
       SendTwo(t, s);
       s.Command.Add("Send=A.PKT").Add("Send=B.PKT").Add("Send=C.PKT");
       s.Ini->Add("BusyWait=0");
     },
     [](Tree& t) {
       TwoPacketsAndTheInbound(t);
       for (const char* name : {"XP/A.PKT", "XP/B.PKT", "XP/C.PKT"}) t.WriteFile(name, std::string(100, 'x'));
       t.WriteFile("MCM/OUT/09850131.BSY", "12345\n");
     },
     nullptr, 2,
     {"koppel: sent none of 5 entries CrossPoint listed; skipped 5: 24153012.PKT (Node busy), 24153013.PKT "
      "(Node busy), A.PKT (Node busy) and 2 more",
      "koppel: received 2 files, sorted 1 into the spool directories",
      "koppel: exit code 2: hand-over taken back, CrossPoint sends its mail again"}},
    {"ReceivedFileThereAlready", SendTwo,
     [](Tree& t) {
       TwoPacketsAndTheInbound(t);
       t.WriteFile("XP/FILES/NODELIST.Z54", "older");
     },
     nullptr, 0,
     {"koppel: sent 2 of 2 entries CrossPoint listed",
      "koppel: received 1 file, sorted 1 into the spool directories; skipped 1: NODELIST.Z54 (File already "
      "exists)",
      "koppel: exit code 0: CrossPoint marks its mail sent"}},
    {"FatalErrorBeforeSending", SendTwo,
     [](Tree& t) {
       TwoPacketsAndTheInbound(t);
       std::filesystem::remove(t.Host("XP/KOPPEL.INI"));
     },
     nullptr, 9,
     {"koppel: sent nothing", "koppel: received nothing",
      "koppel: exit code 9: nothing handed over, CrossPoint sends its mail again"}},
    {"FailureAfterTheHandOver", SendTwo, TwoPacketsAndTheInbound, "fail@1/rename=5~\\FILES\\", 1,
     {"koppel: sent 2 of 2 entries CrossPoint listed",
      "koppel: received 1 file, sorted 1 into the spool directories",
      "koppel: exit code 1: a failure after the hand-over, CrossPoint marks its mail sent"}},
    {"BreakWhileSending", SendTwo, TwoPacketsAndTheInbound, "break@1/findfirst~24153013", -1,
     {"koppel: sent none of 2 entries CrossPoint listed", "koppel: received nothing",
      "koppel: ended by the break's signal, no exit code: hand-over taken back, CrossPoint sends its mail "
      "again"}},
    // The break comes when the mail's move is put in place, after its line.
    {"BreakWhileReceiving", SendTwo, TwoPacketsAndTheInbound, "break@1/rename~\\SPOOL\\", 1,
     {"koppel: sent 2 of 2 entries CrossPoint listed",
      "koppel: received 2 files, sorted 1 into the spool directories",
      "koppel: exit code 1: a failure after the hand-over, CrossPoint marks its mail sent"}},
    // The syntax is no netcall.
    {"Syntax", nullptr, nullptr, nullptr, 0, {}, {}},
};

TEST_P(SummaryTest, FollowsTheFinalScreen) {
  const SummaryCase& c = GetParam();
  Tree tree;
  kt::Setup s(tree);
  if (c.Before) c.Before(tree, s);
  tree.LayOut(s);
  if (c.After) c.After(tree);
  RunOptions opts;
  opts.Args = c.Args;
  if (c.Faults) opts.ExtraEnv.emplace_back("KOPPEL_FAULTS", c.Faults);
  RunResult r = tree.Run(opts);
  ASSERT_FALSE(r.TimedOut);
  if (c.ExitCode < 0) {
    EXPECT_EQ(r.Signal, SIGINT) << r.Stderr;
  } else {
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Stderr;
  }
  EXPECT_EQ(r.Summary, c.Summary) << r.Screen;
  if (c.Summary.empty()) {
    EXPECT_EQ(r.Screen.find("koppel: "), std::string::npos) << r.Screen;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, SummaryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
