// A real SIGKILL in the middle of a large copy, without a fault plan: the
// test waits until the copy's temporary is in the target directory and
// kills the process there. The next netcall settles what it left.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/netcall_util.h"
#include "support/process.h"

namespace {

using kt::CrossPoint;

constexpr size_t Big = 48u << 20;

// Large and quick to write: a label at each end, a hole between.
void WriteBig(const kt::Tree& tree, const std::string& rel, const std::string& head,
              const std::string& tail) {
  tree.WriteFile(rel, head);
  std::filesystem::resize_file(tree.Host(rel), Big - tail.size());
  std::ofstream(tree.Host(rel), std::ios::binary | std::ios::app) << tail;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

// The name of a temporary under dir that already holds bytes, or "".
// A copy's temporary, by what it holds already: the busy flag's, which holds
// the flag's line, is none, and nor is one renamed away meanwhile.
bool CopysTemporary(const std::filesystem::path& file) {
  char head[11] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return got == sizeof head && std::string(head, sizeof head) != "koppel pid ";
}

std::string GrowingTemporary(const kt::Tree& tree, const std::string& dir) {
  for (const auto& n : tree.List(dir)) {
    std::error_code ec;
    const auto file = tree.Host(dir + "/" + n);
    if (n.rfind("~KP", 0) == 0 && std::filesystem::file_size(file, ec) > 0 && !ec &&
        CopysTemporary(file))
      return n;
  }
  return "";
}

struct KillCase {
  const char* Label;
  const char* Source;  // the big file
  const char* Target;  // the directory its copy goes to
  bool Sent;
};

TEST(KilledMidCopy, TheNextNetcallLeavesTheFileOnceAndWhole) {
  const KillCase cases[] = {
      {"a packet sent", "XP/24153012.PKT", "MCM/OUT", true},
      {"a file received", "MCM/IN/NODELIST.ZIP", "XP/FILES", false},
  };
  for (const auto& c : cases) {
    kt::Tree tree;
    CrossPoint xp(tree);
    const std::string head =
        nc::LabelledPacket({2, 2437, 305, 0}, 200, std::string("head of ") + c.Label);
    const std::string tail = std::string("tail of ") + c.Label;
    xp.LayOut();
    WriteBig(tree, c.Source, head, tail);
    const std::string bytes = tree.ReadFile(c.Source);
    ASSERT_EQ(bytes.size(), Big);
    if (c.Sent)
      xp.Send(CrossPoint::Kind::Copy, c.Source, bytes);
    else
      xp.Receive(c.Source, bytes, {"XP/FILES", "TAKEN/FILES"});
    xp.WriteCommand();
    xp.BeginRound();

    kt::Koppel run(tree);
    std::string temporary;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporary.empty() && !run.Ended() && std::chrono::steady_clock::now() < deadline)
      temporary = GrowingTemporary(tree, c.Target);
    ASSERT_FALSE(temporary.empty()) << c.Label << ": the copy's temporary was never seen";
    run.Send(SIGKILL);
    kt::RunResult r = run.Wait();
    ASSERT_EQ(r.Signal, SIGKILL) << c.Label << ": the run ended with " << r.ExitCode;
    // What the kill left: the temporary cut short, the file where it was.
    std::error_code ec;
    EXPECT_LT(std::filesystem::file_size(tree.Host(std::string(c.Target) + "/" + temporary), ec),
              Big)
        << c.Label;
    EXPECT_EQ(tree.ReadFile(c.Source), bytes) << c.Label;
    xp.Act(r);

    EXPECT_EQ(xp.Settle(), std::vector<int>{0}) << c.Label;
    auto problems = xp.Check();
    EXPECT_TRUE(problems.empty()) << c.Label << ": after the next netcall" << Joined(problems);
  }
}

}  // namespace
