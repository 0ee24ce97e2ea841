// The sending phase in-process: its own test-mode prompts among those of
// the file operations, and a log that fails at the empty-packet line.
#include <gtest/gtest.h>

#include <regex>

#include <string>
#include <vector>

#include "support/prompts.h"
#include "gateway/config/config.h"
#include "support/fatal.h"
#include "gateway/log/log.h"
#include "gateway/transfer/transfer.h"
#include "platform/textfile.h"
#include "support/netcall.h"

namespace {

namespace fs = std::filesystem;

// One Fido box, 2:2437/305, and a call to 2:2437/306 (no box's address) in
// the main zone: the outbound is MCM\OUT., the flow file 09850132 + kind.
void Configure(const std::string& outbound, const char* flavour,
               const std::vector<std::string>& entries) {
  ClearConfiguration();
  BoxTable.Count = 1;
  BoxTable.Entry[1].Address = FidoAddress{2, 2437, 305, 0};
  BoxTable.Entry[1].BoxName = "24370305";
  BoxTable.Entry[1].BundlePrefix = "0985011E";
  MainBoxIndex = 1;
  GatewaySettings.Outbound = outbound.c_str();
  GatewaySettings.FlowFlavour = flavour;
  CalledAddress = FidoAddress{2, 2437, 306, 0};
  LogWindowColour = 0x1E;
  SendList.Count = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) SendList.Entry[i + 1] = entries[i].c_str();
}

class SendPromptTest : public ft::PromptTest {
 protected:
  void SetUp() override {
    ft::PromptTest::SetUp();
    fs::create_directories(Path("MCM"));
    fs::create_directories(Path("XP"));
    ASSERT_EQ(TextCreate(NetcallLog, Path("XP/0471.TMP").c_str()), 0);
  }
  void TearDown() override {
    if (TextIsOpen(NetcallLog)) TextClose(NetcallLog);
    ft::PromptTest::TearDown();
  }
  std::string Out() const { return Expanded("MCM/OUT") + "."; }
};

struct PromptCase {
  const char* Label;
  const char* Flavour;
  std::vector<std::string> Existing;  // flow files in the outbound before
  std::vector<std::string> Entries;   // relative to the tree, sent by their DOS path
  // The prompts; "@OUT" stands for the outbound directory, "@XP" for
  // CrossPoint's directory.
  std::vector<std::string> Prompts;
};

std::string Expand(std::string s, const std::string& out, const std::string& xp) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"@OUT", out}, {"@XP", xp}})
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
      s.replace(at, key.size(), value);
  return s;
}

// The flavour asked for is shown first, the flow file chosen second, both
// before any step of a file operation.
TEST_F(SendPromptTest, FlavourAndChosenFlowFileComeFirst) {
  const PromptCase cases[] = {
      {"nothing there", "CLO", {}, {},
       {"Outfile will be: CLO", "will create: @OUT\\09850132.CLO"}},
      {"an immediate flow file wins", "FLO", {"09850132.ILO"}, {},
       {"Outfile will be: FLO", "will create: @OUT\\09850132.ILO"}},
      {"a crash flow file wins", "FLO", {"09850132.CLO"}, {},
       {"Outfile will be: FLO", "will create: @OUT\\09850132.CLO"}},
      {"a lower kind takes the chosen name", "CLO", {"09850132.FLO"}, {},
       {"Outfile will be: CLO", "will create: @OUT\\09850132.CLO",
        "N @OUT\\09850132.FLO"}},
      {"both lower kinds tried", "ILO", {"09850132.FLO", "09850132.CLO"}, {},
       {"Outfile will be: ILO", "will create: @OUT\\09850132.ILO",
        "N @OUT\\09850132.FLO", "N @OUT\\09850132.CLO"}},
      // The line gathered in a staging file (@TMP), which is then appended to
      // the flow file in one go and removed.
      {"a file sent from where it lies", "CLO", {}, {"XP/BRIEF.TXT"},
       {"Outfile will be: CLO", "will create: @OUT\\09850132.CLO", "C @OUT\\@TMP",
        "W @OUT\\@TMP", "D @OUT\\@TMP", "O @OUT\\@TMP", "C @OUT\\09850132.CLO",
        "R @OUT\\@TMP", "W @OUT\\09850132.CLO", "D @OUT\\09850132.CLO", "D @OUT\\@TMP",
        "E @OUT\\@TMP"}},
      // Copied, and placed at once behind its own barrier, then entered by
      // its path.
      {"a request file", "CLO", {}, {"XP/09850132.REQ"},
       {"Outfile will be: CLO", "will create: @OUT\\09850132.CLO", "O @XP\\09850132.REQ",
        "C @OUT\\09850132.REQ", "R @XP\\09850132.REQ", "W @OUT\\09850132.REQ",
        "R @XP\\09850132.REQ", "W @OUT\\09850132.REQ", "T @OUT\\09850132.REQ",
        "D @OUT\\09850132.REQ", "D @XP\\09850132.REQ", "N @OUT\\09850132.REQ",
        "C @OUT\\@TMP", "W @OUT\\@TMP", "D @OUT\\@TMP", "O @OUT\\@TMP",
        "C @OUT\\09850132.CLO", "R @OUT\\@TMP", "W @OUT\\09850132.CLO",
        "D @OUT\\09850132.CLO", "D @OUT\\@TMP", "E @OUT\\@TMP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::remove_all(Path("MCM/OUT"));
    Prompts.clear();
    for (const auto& f : c.Existing) {
      fs::create_directories(Path("MCM/OUT"));
      ft::WriteBytes(Path("MCM/OUT/" + f), "old\r\n");
    }
    std::vector<std::string> entries;
    for (const auto& e : c.Entries) {
      ft::WriteBytes(Path(e), "NODELIST\r\n");
      entries.push_back(Expanded(e));
    }
    Configure(Expanded("MCM/OUT"), c.Flavour, entries);
    SendOutgoing();
    std::vector<std::string> expected;
    for (const auto& p : c.Prompts) expected.push_back(Expand(p, Out(), Expanded("XP")));
    // A temporary's number is the run's; its form is what counts.
    std::vector<std::string> texts = Texts();
    for (std::string& t : texts) t = std::regex_replace(t, std::regex("~KP[0-9A-F]{5}\\.\\$\\$\\$"), "@TMP");
    EXPECT_EQ(texts, expected);
  }
}

// A log on a disk that is nearly full: each line reaches the disk whole as it
// is written, the skipped line of an empty packet fills the disk exactly, so
// it is the empty-packet line whose write fails, and none of it stays.
class SendLogTest : public ft::FileOpsTest {
 protected:
  void SetUp() override {
    ft::FileOpsTest::SetUp();
    HostKeysAtEnd(false);  // the key the death test's child is given ends the pause
    fs::create_directories(Path("MCM"));
    fs::create_directories(Path("XP"));
  }
  void TearDown() override {
    if (TextIsOpen(NetcallLog)) TextClose(NetcallLog);
    ft::FileOpsTest::TearDown();
  }
};

TEST_F(SendLogTest, EmptyPacketLineThatCannotBeWrittenEndsWithError81) {
  if (!MountTmpfs("FULL", "4k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  ft::WriteBytes(Path("XP/24153013.PKT"), std::string(40, '\0'));
  Configure(Expanded("MCM/OUT"), "CLO", {Expanded("XP/24153013.PKT")});
  const std::string log = Path("FULL/0471.TMP");
  ASSERT_EQ(TextCreate(NetcallLog, log.c_str()), 0);
  // The disk's one page: 4050 bytes of lines, then the skipped line's 46.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(WriteLogLine(std::string(251, '-').c_str()));
  ASSERT_TRUE(WriteLogLine(std::string(253, '-').c_str()));
  ASSERT_EQ(fs::file_size(log), 4050u);
  EXPECT_FATAL(SendOutgoing(), 81, 255);
  std::string bytes = ft::ReadBytes(log);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(kt::MaskTime(bytes.substr(4050), 2), "$ HH:MM:SS  Empty PKT, skipping 24153013.PKT\r\n");
}

}  // namespace
