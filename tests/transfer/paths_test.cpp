// Paths that do not fit their texts: CrossPoint and the readers hold a
// path to 79 characters, and a longer one is never used cut. Each case
// puts a file at the name the cut would give, which must stay untouched,
// and the operation fails as DOS fails a path too long.
#include <sys/stat.h>

#include "support/netcall_util.h"

namespace {

using nc::PhaseLines;

const kt::PacketAddress Boss{2, 2437, 305, 0};

// The DOS path rel of the tree padded with c to n characters (rel's own
// characters included), and the host form of any such DOS path.
std::string Padded(const kt::Tree& t, const std::string& rel, char c, size_t n) {
  std::string p = t.Dos(rel);
  p.resize(n, c);
  return p;
}
std::string HostOf(const kt::Tree& t, const std::string& dos) {
  std::string root = t.Dos("");
  std::string rel = dos.substr(root.size());
  for (char& ch : rel)
    if (ch == '\\') ch = '/';
  return rel;
}

struct CutCase {
  const char* Label;
  // Changes the setup and lays out what the case needs; returns the rel
  // path of the namesake at the cut name, which must stay as it is.
  std::string (*Prepare)(kt::Tree&, kt::Setup&);
  int Exit;
  std::vector<std::string> Lines;  // the phases' log lines
  const char* Stderr;              // a text standard error holds, or ""
};

const std::string Namesake = "the file a cut name would name";

std::string SendCut(kt::Tree& t, kt::Setup& s) {
  // 85 characters: the directory, then 24153012.PKT.
  std::string dir = Padded(t, "XP/L", 'L', 85 - 13);
  std::string entry = dir + "\\24153012.PKT";
  t.WriteFile(HostOf(t, entry), kt::BuildPacket(Boss, 500));
  s.Command.Add("Send=" + entry);
  std::string cut = entry.substr(0, 79);
  t.WriteFile(HostOf(t, cut), Namesake);
  return HostOf(t, cut);
}

std::string OutboundCut(kt::Tree& t, kt::Setup& s) {
  std::string out = Padded(t, "MCM/O", 'O', 85);
  s.Ini->Set("Outbound=", out);
  t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  s.Command.Add("Send=24153012.PKT");
  t.WriteFile(HostOf(t, out.substr(0, 79) + "."), Namesake);
  return HostOf(t, out.substr(0, 79) + ".");
}

std::string FlowFileTooLong(kt::Tree& t, kt::Setup& s) {
  // The outbound fits; its flow file (".\09850131.FLO" more) does not.
  std::string out = Padded(t, "MCM/O", 'O', 70);
  s.Ini->Set("Outbound=", out);
  t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  s.Command.Add("Send=24153012.PKT");
  std::string cut = (out + ".\\09850131.FLO").substr(0, 79);
  t.WriteFile(HostOf(t, cut), Namesake);
  return HostOf(t, cut);
}

std::string RelativeOutboundTooLongExpanded(kt::Tree& t, kt::Setup& s) {
  // Written, 71 characters fit; expanded from the CrossPoint directory,
  // they do not.
  std::string name(50, 'R');
  s.Ini->Set("Outbound=", "..\\MCM\\" + name);
  t.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  s.Command.Add("Send=24153012.PKT");
  std::string cut = t.Dos("MCM/" + name + ".").substr(0, 79);
  t.WriteFile(HostOf(t, cut), Namesake);
  return HostOf(t, cut);
}

// InPath= and MailPath=: a directory the run puts a file into.
struct Target {
  const char* Key;
  std::string_view Rel;  // the directory's start, padded with its last letter
  const char* Source;    // the file that goes there, and its bytes
  const char* Bytes;
  const char* Name;      // its name's start, taken where the name does not fit
};
constexpr Target InPath{"InPath=", "XP/I", "MCM/IN/NODELIST.ZIP", "nodelist", "NOD"};
constexpr Target MailPath{"MailPath=", "XP/M", "XP/24370305.SPL/0985011E.MO1", "mail", "098"};

// The target directory of n characters and a backslash, and its file.
std::string TargetDir(kt::Tree& t, kt::Setup& s, const Target& g, size_t n) {
  std::string dir = Padded(t, std::string(g.Rel), g.Rel.back(), n) + "\\";
  s.Command.Set(g.Key, dir);
  t.WriteFile(g.Source, g.Bytes);
  t.MakeDir(HostOf(t, dir));
  return dir;
}

template <const Target& G>
std::string TargetCut(kt::Tree& t, kt::Setup& s) {
  std::string cut = TargetDir(t, s, G, 84).substr(0, 79);
  t.WriteFile(HostOf(t, cut), Namesake);
  return HostOf(t, cut);
}

template <const Target& G>
std::string TargetFileTooLong(kt::Tree& t, kt::Setup& s) {
  std::string name = TargetDir(t, s, G, 76) + G.Name;
  t.WriteFile(HostOf(t, name), Namesake);
  return HostOf(t, name);
}

std::string InboundCut(kt::Tree& t, kt::Setup& s) {
  // Beside the inbound that fits, whose files go their way.
  std::string in = Padded(t, "MCM/N", 'N', 84) + "\\";
  s.Ini->Add("Inbound=" + in);
  t.WriteFile(HostOf(t, in + "0985011E.MO1"), "stays where it is");
  t.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  std::string cut = in.substr(0, 79);
  t.WriteFile(HostOf(t, cut + "\\0985011E.MO2"), Namesake);
  return HostOf(t, cut + "\\0985011E.MO2");
}

std::string SemaphoreCut(kt::Tree& t, kt::Setup& s) {
  std::string sema = Padded(t, "MCM/S", 'S', 84);
  s.Ini->Set("Semaphore=", sema);
  t.MakeDir(HostOf(t, sema));
  t.MakeDir(HostOf(t, sema.substr(0, 79)));
  return HostOf(t, sema.substr(0, 79));
}

// "%" in a line stands for the tree's DOS path.
std::string Placed(const kt::Tree& t, std::string line) {
  for (size_t at; (at = line.find('%')) != std::string::npos;) line.replace(at, 1, t.Dos(""));
  return line;
}

TEST(PathsThatDoNotFit, AreNeverUsedCut) {
  const std::string errorlevel1 = "$ errorlevel 1", errorlevel3 = "$ errorlevel 3";
  const CutCase cases[] = {
      {"a Send= entry cut when read", SendCut, 2,
       {"$ HH:MM:SS  File not found, skipping 241530", "$ HH:MM:SS  hand-over taken back, nothing sent"},
       "File not found: longer than a path's 79 characters"},
      {"an Outbound= cut when read", OutboundCut, 3, {errorlevel3}, ""},
      {"a flow file that does not fit", FlowFileTooLong, 3, {errorlevel3}, ""},
      {"a relative outbound that does not fit expanded", RelativeOutboundTooLongExpanded, 3,
       {errorlevel3}, ""},
      {"an InPath= cut when read", TargetCut<InPath>, 1, {errorlevel1}, ""},
      {"an InPath target that does not fit", TargetFileTooLong<InPath>, 1, {errorlevel1}, ""},
      {"a MailPath= cut when read", TargetCut<MailPath>, 1, {errorlevel1}, ""},
      {"a MailPath target that does not fit", TargetFileTooLong<MailPath>, 1, {errorlevel1}, ""},
      // The inbound that fits goes its way.
      {"an Inbound= cut when read", InboundCut, 0,
       {"* HH:MM:SS  Rcvd %\\XP\\FILES\\NODELIST.ZIP; 8b, Ss, Rcps"}, ""},
      // Semaphore files come after the log is closed: a run-time error.
      {"a Semaphore= cut when read", SemaphoreCut, 1, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    kt::Tree tree;
    kt::Setup setup(tree);
    std::string namesake = c.Prepare(tree, setup);
    tree.LayOut(setup);
    struct stat before {};
    ASSERT_EQ(lstat(tree.Host(namesake).c_str(), &before), 0) << namesake;
    const std::string bytes = tree.ReadFile(namesake);

    kt::RunResult r = tree.Run();
    EXPECT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Screen;
    std::vector<std::string> lines;
    for (const auto& l : c.Lines) lines.push_back(Placed(tree, l));
    EXPECT_EQ(PhaseLines(tree), lines);
    if (*c.Stderr) {
      EXPECT_NE(r.Stderr.find(c.Stderr), std::string::npos) << r.Stderr;
    }

    // The cut name's namesake stays as it was.
    struct stat after {};
    ASSERT_EQ(lstat(tree.Host(namesake).c_str(), &after), 0) << namesake;
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(tree.ReadFile(namesake), bytes);
    if (S_ISDIR(after.st_mode)) {
      EXPECT_EQ(tree.List(namesake), std::vector<std::string>{});
    }
  }
}

// The command file's own name, given on the command line, is no different.
TEST(PathsThatDoNotFit, ACommandFileNameTooLongIsNotRead) {
  kt::Tree tree;
  kt::Setup setup(tree);
  tree.LayOut(setup);
  std::string name = Padded(tree, "XP/C", 'C', 85);
  tree.WriteFile(HostOf(tree, name), setup.Command.Bytes());
  tree.WriteFile(HostOf(tree, name.substr(0, 79)), setup.Command.Bytes());
  kt::RunOptions options;
  options.Args = {name};
  kt::RunResult r = tree.Run(options);
  EXPECT_EQ(r.ExitCode, 9);
  EXPECT_NE(r.Screen.find("Fehler beim Lesen der FIDO.CFG"), std::string::npos) << r.Screen;
  EXPECT_FALSE(tree.LogExists());
}

}  // namespace
