// Two koppel runs started at once on one CrossPoint directory, round after
// round: one of them may find the other at work and end with error 34 (exit
// code 3) before it touches anything; nothing is lost, nothing received
// twice, and every hand-over that an exit code said was kept lies in the
// outbound once for that run.
#include <cstdio>

#include "support/netcall_util.h"
#include "support/process.h"

namespace {

using kt::CrossPoint;

constexpr int Rounds = 20;
constexpr int InboundPerRound = 120;

std::string Hex(int v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, v);
  return buf;
}

// New mail of a round: packets and bundles for both boxes, files.
void NewMail(CrossPoint& xp, kt::Tree& tree, int round) {
  const std::vector<std::string> mail = {"XP/SPOOL", "TAKEN/SPOOL"};
  const std::vector<std::string> second = {"XP/24000010.SPL"};
  const std::vector<std::string> files = {"XP/FILES", "TAKEN/FILES"};
  static const char* const days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  const std::string tag = "round " + std::to_string(round) + " ";
  for (int i = 0; i < InboundPerRound; ++i) {
    const std::string id = Hex(round, 2) + Hex(i, 6);
    std::string rel, bytes;
    std::vector<std::string> places;
    switch (i % 4) {
      case 0:
        rel = "MCM/IN/" + id + ".PKT";
        bytes = nc::LabelledPacket({2, 2437, 305, 0}, 300 + i, tag + id);
        places = mail;
        break;
      case 1:
        rel = "MCM/IN/" + Hex(0x10000000 + round * 256 + i, 8) + ".PKT";
        bytes = nc::LabelledPacket({2, 2400, 10, 0}, 300 + i, tag + id);
        places = second;
        break;
      case 2:
        // A bundle's name has its day and one last letter of 26, and the
        // second box's spool keeps every round's: a few a round, going
        // round the days.
        if (i % 8 == 2 || i % 24 == 6) {
          rel = std::string("MCM/IN/") + (i % 8 == 2 ? "0985011E." : "0000F001.") +
                days[(round * 4 + i / 8) % 7] + static_cast<char>('A' + i / 8 % 3);
          bytes = kt::UniqueBytes(tag + rel, 400 + i);
          places = i % 8 == 2 ? mail : second;
          break;
        }
        [[fallthrough]];
      default:
        rel = "MCM/IN/F" + id.substr(1) + ".ZIP";
        bytes = kt::UniqueBytes(tag + rel, 500 + i);
        places = files;
        break;
    }
    xp.Receive(rel, bytes, places);
    tree.WriteFile(rel, bytes);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string rel = "XP/" + Hex(0x24150000 + round * 16 + i, 8) + ".PKT";
    xp.Send(CrossPoint::Kind::Copy, rel, nc::LabelledPacket({2, 2437, 305, 0}, 700 + i, tag + rel));
    tree.WriteFile(rel, xp.Sends().back().Bytes);
  }
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

TEST(TwoRunsAtOnce, NothingLostNothingTwice) {
  kt::Tree tree;
  CrossPoint xp(tree);
  nc::SecondBox(xp.Config());
  xp.LayOut();
  int busy = 0;
  for (int round = 1; round <= Rounds; ++round) {
    NewMail(xp, tree, round);
    xp.WriteCommand();
    xp.BeginRound();
    kt::RunResult r[2];
    {
      kt::Koppel a(tree), b(tree);
      r[0] = a.Wait();
      r[1] = b.Wait();
    }
    for (const auto& one : r) {
      ASSERT_FALSE(one.TimedOut) << "round " << round;
      EXPECT_TRUE(one.ExitCode == 0 || one.ExitCode == 3)
          << "round " << round << ": a run ended with " << one.ExitCode << " (signal " << one.Signal
          << ")\n"
          << one.Screen;
      if (one.ExitCode == 3) {
        ++busy;
        EXPECT_NE(one.Screen.find(kt::Utf8("KOPPEL läuft bereits in diesem Verzeichnis"_cp437)),
                  std::string::npos)
            << "round " << round << "\n"
            << one.Screen;
      }
      xp.Act(one);
    }
    EXPECT_TRUE(r[0].ExitCode == 0 || r[1].ExitCode == 0)
        << "round " << round << ": neither run went through";
    auto problems = xp.Check(false);
    EXPECT_TRUE(problems.empty()) << "round " << round << Joined(problems);
  }
  EXPECT_EQ(xp.Settle(), std::vector<int>{0});
  auto problems = xp.Check();
  EXPECT_TRUE(problems.empty()) << "at the end" << Joined(problems);
  std::printf("%d of %d runs found the other at work\n", busy, 2 * Rounds);
}

}  // namespace
