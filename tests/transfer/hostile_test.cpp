// A hostile or careless host's entries on real trees: links of each kind,
// pipes, sockets, devices and files of 2 GiB at every target of the
// sample netcall, in McMail's inbound and the spool directories, in place
// of the configuration files; and a tree deep in the file system. Every
// run ends; nothing is written outside the tree (what the links lead to
// keeps its bytes and times, and nothing is added there); nothing is lost
// (what the run did not place lies where it was, and once the user mends
// the entry, the next netcalls place everything); and the host's entries
// stay exactly as they were.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <map>

#include "support/netcall_util.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const kt::PacketAddress Boss{2, 2437, 305, 0};
const std::string Secret = "the host's secret: root:x:0:0\n";

// A folder outside the tree with what the host's links lead to.
class Outside {
 public:
  Outside() {
    dir_.Make(false);
    Write("SECRET", Secret);
    Write("PACKET.PKT", nc::LabelledPacket(Boss, 700, "the packet outside"));
    fs::create_directories(Path("DIR"));
    Write("DIR/INSIDE", "in the folder outside");
    for (const char* f : {"SECRET", "PACKET.PKT", "DIR/INSIDE"}) {
      utimbuf old{1000000000, 1000000000};
      utime(Path(f).c_str(), &old);
    }
    before_ = Snapshot();
  }
  std::string Path(const std::string& rel) const { return dir_.Root + "/" + rel; }
  void Write(const std::string& rel, const std::string& bytes) const {
    std::ofstream(Path(rel), std::ios::binary | std::ios::trunc) << bytes;
  }
  // What changed in the folder since it was laid out.
  std::vector<std::string> Changes() const {
    std::vector<std::string> changes;
    auto now = Snapshot();
    for (const auto& [rel, e] : now)
      if (!before_.count(rel)) changes.push_back("written outside: " + rel);
      else if (before_.at(rel) != e) changes.push_back("changed outside: " + rel);
    for (const auto& [rel, e] : before_)
      if (!now.count(rel)) changes.push_back("gone outside: " + rel);
    return changes;
  }
  // Bytes no file of the tree may hold.
  static bool HoldsTheSecret(const kt::Tree& tree) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree.Top(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->file_size(ec) > (1 << 20)) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(Secret) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.Root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st;
      lstat(it->path().c_str(), &st);
      std::string e = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(it->path(), std::ios::binary);
        e += " " + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
      m[fs::relative(it->path(), dir_.Root).generic_string()] = e;
    }
    return m;
  }
  kt::ScratchDir dir_;
  std::map<std::string, std::string> before_;
};

// The host's entries.
enum class Kind { Dangling, ToFile, ToDir, ToInside, Pipe, Socket, ToDevice, Huge };

const char* Name(Kind k) {
  switch (k) {
    case Kind::Dangling: return "a link that leads nowhere";
    case Kind::ToFile: return "a link to a file outside";
    case Kind::ToDir: return "a link to a directory outside";
    case Kind::ToInside: return "a link to a file of the tree";
    case Kind::Pipe: return "a pipe";
    case Kind::Socket: return "a socket";
    case Kind::ToDevice: return "a link to a device";
    case Kind::Huge: return "a file of 2 GiB";
  }
  return "";
}

// Puts the entry at rel, in place of whatever lay there.
void Put(const kt::Tree& tree, const Outside& out, const std::string& rel, Kind k) {
  const std::string host = tree.Host(rel).string();
  std::error_code ec;
  fs::remove_all(host, ec);
  fs::create_directories(fs::path(host).parent_path());
  switch (k) {
    case Kind::Dangling: ASSERT_EQ(symlink(out.Path("NONE").c_str(), host.c_str()), 0); break;
    case Kind::ToFile: ASSERT_EQ(symlink(out.Path("SECRET").c_str(), host.c_str()), 0); break;
    case Kind::ToDir: ASSERT_EQ(symlink(out.Path("DIR").c_str(), host.c_str()), 0); break;
    case Kind::ToInside: ASSERT_EQ(symlink(tree.Host("XP/XPOINT2.CFG").c_str(), host.c_str()), 0); break;
    case Kind::Pipe: ASSERT_EQ(mkfifo(host.c_str(), 0644), 0); break;
    case Kind::Socket: {
      int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", host.c_str());
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(s);
      break;
    }
    case Kind::ToDevice: ASSERT_EQ(symlink("/dev/null", host.c_str()), 0); break;
    case Kind::Huge:
      std::ofstream(host).close();
      ASSERT_EQ(truncate(host.c_str(), 1LL << 31), 0);  // sparse
      break;
  }
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

struct TargetRow {
  const char* Rel;  // the target's name in the sample netcall
  Kind What;
  int Exit;  // of the netcall with the host's entry there
};

// Every name the sample netcall creates, empties, appends to or moves
// into: taken by the host, it is never used through a link and never
// blocks; the program's handling of a name it cannot use follows.
const TargetRow TargetRows[] = {
    // The outbound, a spool directory, InPath, MailPath: errors 31, 30, 11, 12.
    {"MCM/OUT", Kind::Dangling, 3},
    {"MCM/OUT", Kind::ToFile, 3},
    {"MCM/OUT", Kind::Pipe, 3},
    {"XP/24370305.SPL", Kind::Dangling, 3},
    {"XP/24370305.SPL", Kind::ToFile, 3},
    {"XP/24000010.SPL", Kind::Pipe, 3},
    {"XP/FILES", Kind::Dangling, 1},
    {"XP/FILES", Kind::ToFile, 1},
    {"XP/SPOOL", Kind::Dangling, 1},
    {"XP/SPOOL", Kind::Socket, 1},
    // The flow file and the request in the outbound: "Error copying".
    {"MCM/OUT/09850131.FLO", Kind::Dangling, 2},
    {"MCM/OUT/09850131.FLO", Kind::ToFile, 2},
    {"MCM/OUT/09850131.FLO", Kind::ToDir, 2},
    {"MCM/OUT/09850131.FLO", Kind::Pipe, 2},
    {"MCM/OUT/09850131.REQ", Kind::Dangling, 2},
    {"MCM/OUT/09850131.REQ", Kind::ToFile, 2},
    {"MCM/OUT/09850131.REQ", Kind::Pipe, 2},
    // Names a copy or a move would take: taken, the next free name.
    {"MCM/OUT/24153012.PKT", Kind::Dangling, 0},
    {"MCM/OUT/24153012.PKT", Kind::ToFile, 0},
    {"MCM/OUT/24153012.PKT", Kind::ToDir, 0},
    {"MCM/OUT/24153012.PKT", Kind::Pipe, 0},
    {"MCM/OUT/24153012.PKT", Kind::Huge, 0},
    {"MCM/OUT/449BFEDB.TH1", Kind::Dangling, 0},
    {"MCM/OUT/449BFEDB.TH1", Kind::ToDevice, 0},
    {"XP/24370305.SPL/0000000B.PKT", Kind::Dangling, 0},
    {"XP/24370305.SPL/0000000B.PKT", Kind::ToFile, 0},
    {"XP/24000010.SPL/0000F001.TUA", Kind::Pipe, 0},
    {"XP/SPOOL/0985011E.MO1", Kind::Dangling, 0},
    {"XP/SPOOL/0985011E.MO1", Kind::ToFile, 0},
    {"XP/SPOOL/0985011E.MO1", Kind::Socket, 0},
    // "File already exists": the file stays in the inbound.
    {"XP/FILES/NODELIST.ZIP", Kind::Dangling, 0},
    {"XP/FILES/NODELIST.ZIP", Kind::ToFile, 0},
    {"XP/FILES/NODELIST.ZIP", Kind::ToDir, 0},
    {"XP/FILES/NODELIST.ZIP", Kind::Pipe, 0},
    {"XP/FILES/NODELIST.ZIP", Kind::Huge, 0},
    // The log: error 80; the journal: error 32.
    {"XP/0471.TMP", Kind::Dangling, 255},
    {"XP/0471.TMP", Kind::ToFile, 255},
    {"XP/0471.TMP", Kind::ToDir, 255},
    {"XP/0471.TMP", Kind::Pipe, 255},
    {"XP/0471.TMP", Kind::ToDevice, 255},
    {"XP/KOPPEL.JRN", Kind::Dangling, 3},
    {"XP/KOPPEL.JRN", Kind::ToFile, 3},
    {"XP/KOPPEL.JRN", Kind::ToDir, 3},
    {"XP/KOPPEL.JRN", Kind::Pipe, 3},
    // The semaphore file: a link to a file is there already and needs no
    // write; one that cannot be opened ends the run (run-time error 5).
    {"MCM/SEMA/MCMSCAN.ALL", Kind::Dangling, 1},
    {"MCM/SEMA/MCMSCAN.ALL", Kind::ToFile, 0},
    {"MCM/SEMA/MCMSCAN.ALL", Kind::Pipe, 1},
};

TEST(HostileHost, EntriesAtTheNetcallsTargets) {
  for (const TargetRow& row : TargetRows) {
    SCOPED_TRACE(std::string(Name(row.What)) + " at " + row.Rel);
    kt::Tree tree;
    kt::CrossPoint xp(tree);
    Outside out;
    nc::SampleNetcall(xp);
    xp.LayOut();
    const bool wasDirectory = tree.IsDir(row.Rel);
    Put(tree, out, row.Rel, row.What);
    xp.Hostile(row.Rel);

    kt::RunResult r = xp.Netcall();
    ASSERT_FALSE(r.TimedOut) << "the run did not end";
    EXPECT_EQ(r.ExitCode, row.Exit) << r.Screen;
    EXPECT_EQ(out.Changes(), std::vector<std::string>{});
    EXPECT_FALSE(Outside::HoldsTheSecret(tree));
    auto problems = xp.Check(false);
    EXPECT_TRUE(problems.empty()) << "after the netcall:" << Joined(problems);

    // The user mends it; the next netcalls place everything.
    std::error_code ec;
    fs::remove(tree.Host(row.Rel), ec);
    if (wasDirectory) tree.MakeDir(row.Rel);
    xp.Mended(row.Rel);
    std::vector<int> codes = xp.Settle();
    EXPECT_EQ(codes.back(), 0);
    problems = xp.Check();
    EXPECT_TRUE(problems.empty()) << "once mended:" << Joined(problems);
  }
}

// What the sorting and receiving phases take is regular files only: the
// rest is left alone, untouched and without a log line, and the mail
// beside it goes its way.
TEST(HostileHost, EntriesInTheInboundAndTheSpoolDirectoriesAreLeftAlone) {
  const std::pair<const char*, Kind> entries[] = {
      {"MCM/IN/SECRET.ZIP", Kind::ToFile},       {"MCM/IN/0000000C.PKT", Kind::ToFile},
      {"MCM/IN/0985011E.MO9", Kind::ToFile},     {"MCM/IN/INSIDE.ZIP", Kind::ToInside},
      {"MCM/IN/DEAD.PKT", Kind::Dangling},       {"MCM/IN/LINKDIR", Kind::ToDir},
      {"MCM/IN/PIPE.ZIP", Kind::Pipe},           {"MCM/IN/FIFO.PKT", Kind::Pipe},
      {"MCM/IN/SOCK.ZIP", Kind::Socket},         {"MCM/IN/NULL.ZIP", Kind::ToDevice},
      {"MCM/IN/HUGE.ZIP", Kind::Huge},           {"MCM/IN/HUGE.PKT", Kind::Huge},
      {"XP/24370305.SPL/0985011E.TU1", Kind::ToFile},
      {"XP/24370305.SPL/FIFO.PKT", Kind::Pipe},  {"XP/24000010.SPL/DEAD.PKT", Kind::Dangling},
  };
  kt::Tree tree;
  kt::CrossPoint xp(tree);
  Outside out;
  nc::SampleNetcall(xp);
  xp.LayOut();
  for (const auto& [rel, kind] : entries) {
    Put(tree, out, rel, kind);
    xp.Hostile(rel);
  }
  kt::RunResult r = xp.Netcall();
  ASSERT_FALSE(r.TimedOut) << "the run did not end";
  EXPECT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_EQ(out.Changes(), std::vector<std::string>{});
  EXPECT_FALSE(Outside::HoldsTheSecret(tree));
  auto problems = xp.Check();
  EXPECT_TRUE(problems.empty()) << Joined(problems);
  for (const auto& line : tree.LogLines())
    for (const char* name : {"SECRET", "0000000C", "MO9", "INSIDE", "DEAD", "LINKDIR", "PIPE", "FIFO",
                             "SOCK", "NULL", "HUGE", "TU1"})
      EXPECT_EQ(line.find(name), std::string::npos) << line;
}

struct ConfigRow {
  const char* Rel;
  Kind What;
  const char* Message;  // the fatal error's message
};

// Only files and directories open, without waiting.
TEST(HostileHost, EntriesInPlaceOfConfigurationFilesEndTheRunAtOnce) {
  const ConfigRow rows[] = {
      {"XP/KOPPEL.INI", Kind::Pipe, "Fehler beim Lesen der KOPPEL.INI"},
      {"XP/KOPPEL.INI", Kind::Socket, "Fehler beim Lesen der KOPPEL.INI"},
      {"XP/KOPPEL.INI", Kind::Dangling, "Fehler beim Lesen der KOPPEL.INI"},
      {"XP/KOPPEL.INI", Kind::ToDir, "Fehler beim Lesen der KOPPEL.INI"},
      {"XP/KOPPEL.INI", Kind::Huge, "Fehler beim Lesen der KOPPEL.INI"},
      {"XP/FIDO.CFG", Kind::Pipe, "Fehler beim Lesen der FIDO.CFG"},
      {"XP/XPOINT2.CFG", Kind::Pipe, "Fehler beim Lesen der XPOINT2.CFG"},
      {"XP/24370305.BFG", Kind::Pipe, "Keine .BFG-Datei gefunden"},
      {"XP/24370305.BFG", Kind::Dangling, "Keine .BFG-Datei gefunden"},
  };
  for (const ConfigRow& row : rows) {
    SCOPED_TRACE(std::string(Name(row.What)) + " at " + row.Rel);
    kt::Tree tree;
    Outside out;
    tree.LayOutStandard();
    Put(tree, out, row.Rel, row.What);
    kt::RunResult r = tree.Run();
    ASSERT_FALSE(r.TimedOut) << "the run did not end";
    EXPECT_EQ(r.ExitCode, 9);
    EXPECT_NE(r.Screen.find(kt::Utf8(row.Message)), std::string::npos) << r.Screen;
    EXPECT_EQ(out.Changes(), std::vector<std::string>{});
  }
}

// A box file that is a pipe, beside the real one, is no box file; it does
// not keep the run from its work.
TEST(HostileHost, APipeNamedLikeABoxFileBesideTheRealOneIsPassedBy) {
  kt::Tree tree;
  Outside out;
  kt::Setup setup(tree);
  setup.Command.Add("Send=24153012.PKT");
  tree.LayOut(setup);
  tree.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  Put(tree, out, "XP/ZZZZZZZZ.BFG", Kind::Pipe);
  kt::RunResult r = tree.Run();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_TRUE(tree.Exists("MCM/OUT/24153012.PKT"));
}

// A link to a file is what it leads to, for reading: the configuration
// files, a box file and a Send= entry may be links to files outside the
// tree, which stay as they are.
TEST(HostileHost, LinksToFilesAreReadThrough) {
  kt::Tree tree;
  Outside out;
  kt::Setup setup(tree);
  setup.Command.Add("Send=LINKED.PKT");
  tree.LayOut(setup);
  for (const char* name : {"KOPPEL.INI", "FIDO.CFG", "XPOINT2.CFG", "24370305.BFG"}) {
    const std::string rel = std::string("XP/") + name;
    out.Write(name, tree.ReadFile(rel));
    fs::remove(tree.Host(rel));
    ASSERT_EQ(symlink(out.Path(name).c_str(), tree.Host(rel).c_str()), 0);
  }
  ASSERT_EQ(symlink(out.Path("PACKET.PKT").c_str(), tree.Host("XP/LINKED.PKT").c_str()), 0);
  std::ifstream in(out.Path("PACKET.PKT"), std::ios::binary);
  const std::string packet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto before = out.Changes();  // the copies just written outside
  kt::RunResult r = tree.Run();
  ASSERT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_EQ(tree.ReadFile("MCM/OUT/LINKED.PKT"), packet);
  EXPECT_EQ(out.Changes(), before);
  EXPECT_EQ(nc::PhaseLines(tree), std::vector<std::string>{"* HH:MM:SS  Sent LINKED.PKT; 700b, Ss, Rcps"});
}

// LogNew= may name a device: the log goes nowhere, the netcall is done.
TEST(HostileHost, ALogOnADeviceGoesNowhere) {
  kt::Tree tree;
  kt::Setup setup(tree);
  setup.Command.Set("LogNew=", "/dev/null");
  setup.Command.Add("Send=24153012.PKT");
  tree.LayOut(setup);
  tree.WriteFile("XP/24153012.PKT", kt::BuildPacket(Boss, 500));
  tree.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
  kt::RunResult r = tree.Run();
  EXPECT_EQ(r.ExitCode, 0) << r.Screen;
  EXPECT_TRUE(tree.Exists("MCM/OUT/24153012.PKT"));
  EXPECT_EQ(tree.ReadFile("XP/FILES/NODELIST.ZIP"), "nodelist");
}

// The tree below a directory whose DOS path has 52 characters, with
// relative Outbound=, Inbound=, InPath= and MailPath=: whatever fits is
// done; a target whose whole path does not fit is never used cut.
const char* const Deep = "DEEPER01/DEEPER01/DEEPER01/DEEPDIR.1";

void Relative(kt::Setup& s) {
  s.Ini->Set("Outbound=", "..\\MCM\\OUT");
  s.Ini->Set("Inbound=", "..\\MCM\\IN\\");
  s.Ini->Set("Semaphore=", "..\\MCM\\SEMA");
  s.Command.Set("InPath=", "FILES\\");
  s.Command.Set("MailPath=", "SPOOL\\");
}

TEST(HostileHost, ADeepTreeDoesWhatFitsAndNothingCut) {
  {
    kt::Tree probe(Deep);
    ASSERT_EQ(probe.Dos("").size(), 52u) << probe.Dos("");
  }
  struct Case {
    const char* Label;
    const char* Called;
    bool InboundPacket;  // a packet to sort into a spool directory
    int Exit;
  } cases[] = {
      {"sent and received", "2:2437/305", false, 0},
      {"a spool directory's target does not fit", "2:2437/305", true, 1},
      {"a point's outbound does not fit", "2:2437/305.12", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    kt::Tree tree(Deep);
    kt::Setup setup(tree);
    Relative(setup);
    setup.Command.Set("Called=", c.Called);
    for (const char* e : {"24153012.PKT", "449BFEDB.TH1", "09850131.REQ", "UPLOAD\\BRIEF.TXT"})
      setup.Command.Add(std::string("Send=") + e);
    tree.LayOut(setup);
    const std::string pkt = kt::BuildPacket(Boss, 900);
    tree.WriteFile("XP/24153012.PKT", pkt);
    tree.WriteFile("XP/449BFEDB.TH1", "bundle");
    tree.WriteFile("XP/09850131.REQ", "NODELIST\r\n");
    tree.WriteFile("XP/UPLOAD/BRIEF.TXT", "attach");
    tree.WriteFile("MCM/IN/NODELIST.ZIP", "nodelist");
    tree.WriteFile("XP/24370305.SPL/0985011E.MO1", "mail");
    if (c.InboundPacket) tree.WriteFile("MCM/IN/1D3F22A1.PKT", kt::BuildPacket(Boss, 300));
    kt::RunResult r = tree.Run();
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, c.Exit) << r.Screen;
    // Every file in the tree under a name of its own, none cut.
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree.Root(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (!it->is_directory(ec)) names.push_back(fs::relative(it->path(), tree.Root()).generic_string());
    for (const auto& n : names) {
      const std::string name = n.substr(n.rfind('/') + 1);
      EXPECT_TRUE(name.find('.') != std::string::npos && name.size() - name.find('.') == 4) << n;
    }
    if (c.Exit == 0) {
      EXPECT_EQ(tree.ReadFile("MCM/OUT/24153012.PKT"), pkt);
      EXPECT_EQ(tree.ReadFile("MCM/OUT/449BFEDB.TH1"), "bundle");
      EXPECT_EQ(tree.ReadFile("MCM/OUT/09850131.FLO"),
                nc::CrLf({"^..\\MCM\\OUT.\\24153012.PKT", "^..\\MCM\\OUT.\\449BFEDB.TH1", "09850131.REQ",
                          "UPLOAD\\BRIEF.TXT"}));
      EXPECT_EQ(tree.ReadFile("XP/FILES/NODELIST.ZIP"), "nodelist");
      EXPECT_EQ(tree.ReadFile("XP/SPOOL/0985011E.MO1"), "mail");
    } else {
      // Nothing was placed under a cut name; what was not moved is where it was.
      EXPECT_EQ(tree.ReadFile("XP/24370305.SPL/0985011E.MO1"), "mail");
      if (c.InboundPacket) {
        EXPECT_TRUE(tree.Exists("MCM/IN/1D3F22A1.PKT"));
        EXPECT_EQ(tree.List("XP/24370305.SPL"), std::vector<std::string>{"0985011E.MO1"});
      } else {
        EXPECT_FALSE(tree.Exists("MCM/OUT/09850131.PNT"));
        EXPECT_EQ(tree.List("MCM/OUT"), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
