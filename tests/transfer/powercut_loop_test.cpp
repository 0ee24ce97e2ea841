// A real power cut. The tree lies on an ext4 in a loop device, whose image
// lies on an XFS that is itself a loop image. A reflink copy of the ext4's
// image is what its disk holds at that moment: the copy is atomic and
// flushes nothing of the ext4's page cache, so whatever the page cache still
// held is lost in it, as in a power cut. Each copy is checked the way the
// machine would go on after such a cut: e2fsck, mounted, CrossPoint's acts
// after a cut, the next netcall, then the tree.
//
// Mounted with commit=60: the ext4 writes its journal only when something
// asks for it, not on its five-second timer, so what a copy shows depends on
// the moment and on what the programs synced, not on where the timer stood.
// At every second moment another program fsyncs a file of its own beside the
// tree just before the copy: that commits the ext4's journal (every name
// change so far, the delayed data not), the state a power cut finds a few
// seconds after the names changed. Other processes on the machine may sync
// at any time; an unsynced canary file written beside the tree just before
// each moment tells which copies really lost unsynced data.
//
// It needs root, loop devices, mkfs.ext4, e2fsck and mkfs.xfs (xfsprogs):
// without them it is skipped, under CI=true it fails.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/netcall_util.h"
#include "support/process.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kt::CrossPoint;

bool CiRun() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Status of a shell command, its output (standard error too) into out.
// The file-system tools lie in sbin, which a PATH may lack.
int Sh(const std::string& command, std::string* out = nullptr) {
  int status = 0;
  std::string text = kt::Shell("PATH=$PATH:/usr/sbin:/sbin; export PATH; " + command + " 2>&1", status);
  if (out) *out = text;
  return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string Sysctl(const char* name) {
  std::ifstream in(std::string("/proc/sys/vm/") + name);
  std::string v;
  in >> v;
  return v;
}

// A folder of its own in /tmp, removed with all it holds.
struct Folder {
  std::string Path;
  Folder() {
    char tmpl[] = "/tmp/kpcutXXXXXX";
    if (mkdtemp(tmpl)) Path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
};

// An image attached to a loop device and mounted; undone by the destructor.
struct LoopMount {
  std::string Device, Where;
  bool Mount(const std::string& image, const std::string& where, const std::string& type,
             const std::string& options, std::string& why) {
    std::string out;
    if (Sh("losetup --find --show " + kt::ShellQuote(image), &out) != 0) {
      why = "losetup: " + out;
      return false;
    }
    Device = out.substr(0, out.find('\n'));
    if (Sh("mount -t " + type + " -o " + options + " " + Device + " " + kt::ShellQuote(where), &out) != 0) {
      why = "mount: " + out;
      Detach();
      return false;
    }
    Where = where;
    return true;
  }
  void Detach() {
    if (!Device.empty()) Sh("losetup -d " + Device);
    Device.clear();
  }
  void Unmount() {
    if (!Where.empty() && Sh("umount " + kt::ShellQuote(Where)) != 0) Sh("umount -l " + kt::ShellQuote(Where));
    Where.clear();
    Detach();
  }
  ~LoopMount() { Unmount(); }
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// What CrossPoint clears from MailPath after a cut: packets and bundles.
bool IsMail(const std::string& name) {
  const std::string n = Upper(name);
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos || n.size() - dot != 4) return false;
  const std::string ext = n.substr(dot + 1);
  if (ext == "PKT") return true;
  for (const char* day : {"MO", "TU", "WE", "TH", "FR", "SA", "SU"})
    if (ext.compare(0, 2, day) == 0 && std::isalnum(static_cast<unsigned char>(ext[2]))) return true;
  return false;
}

// The netcall: 200 packets to send; in McMail's inbound 1,700 packets and
// 60 bundles for the called box (its mail, for MailPath) and 240 files (for
// InPath). Every file has bytes of its own.
struct Item {
  std::string Rel, Bytes;
};

struct Netcall {
  std::vector<Item> Sends, Inbound;
  Netcall() {
    const kt::PacketAddress boss{2, 2437, 305, 0};
    char name[64];
    for (int i = 0; i < 200; ++i) {
      std::snprintf(name, sizeof name, "XP/5A01%04X.PKT", i);
      Sends.push_back({name, nc::LabelledPacket(boss, 16000 + 13 * i, std::string("sent ") + name)});
    }
    for (int i = 0; i < 1700; ++i) {
      std::snprintf(name, sizeof name, "MCM/IN/0C%06X.PKT", i);
      Inbound.push_back({name, nc::LabelledPacket(boss, 12000 + 7 * i, std::string("in ") + name)});
    }
    const char* days[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (int i = 0; i < 60; ++i) {
      std::snprintf(name, sizeof name, "MCM/IN/0985011E.%s%d", days[i % 7], i / 7);
      Inbound.push_back({name, kt::UniqueBytes(std::string("bundle ") + name, 20000 + 11 * i)});
    }
    for (int i = 0; i < 240; ++i) {
      std::snprintf(name, sizeof name, "MCM/IN/FILE%04d.ZIP", i);
      Inbound.push_back({name, kt::UniqueBytes(std::string("file ") + name, 16000 + 17 * i)});
    }
  }
  void Declare(CrossPoint& xp) const {
    // A busy flag a cut left would otherwise hold every check's netcall for
    // half a minute.
    xp.Config().Ini->Add("BusyWait=0");
    for (const auto& s : Sends) xp.Send(CrossPoint::Kind::Copy, s.Rel, s.Bytes);
    for (const auto& i : Inbound) {
      if (Upper(i.Rel).find(".ZIP") != std::string::npos)
        xp.Receive(i.Rel, i.Bytes, {"XP/FILES", "TAKEN/FILES", "CPDB"});
      else
        xp.Receive(i.Rel, i.Bytes, {"XP/SPOOL", "TAKEN/SPOOL", "CPDB"});
    }
  }
};

// Every regular file under the tree's root: relative name and bytes.
std::vector<Item> Files(const kt::Tree& tree) {
  std::vector<Item> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree.Root(), ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    const std::string rel = it->path().lexically_relative(tree.Root()).generic_string();
    files.push_back({rel, tree.ReadFile(rel)});
  }
  return files;
}

std::string DirOf(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

// One moment of the power cut.
struct Moment {
  std::string Label;
  bool AfterExit = false;  // the exit code had reached CrossPoint
  bool Committed = false;  // another program's fsync committed the journal first
  std::string Image, Canary;
  double At = 0;  // seconds since the netcall's start
};

constexpr const char* kCanaryBytes = "canary: written, never synced\r\n";

// What one copy showed and what the next netcall made of it.
struct Outcome {
  bool Canary = false;  // the canary is whole: unsynced data reached the disk
  int Fsck = 0;
  int ZeroImage = 0, ZeroCopies = 0, CopiesImage = 0;
  long FlowImage = -1;  // the flow file's size in the image, -1: none
  bool JournalImage = false;
  int Exit = -1, Lost = 0, Doubled = 0, ZeroAfter = 0;
  std::vector<std::string> Problems;
};

}  // namespace

TEST(PowerCut, EveryMomentLeavesEachItemOnceAndWhole) {
  const auto unavailable = [](const std::string& why) {
    if (CiRun()) ADD_FAILURE() << why << " (CI=true)";
    else GTEST_SKIP() << why << ": the power-cut test is skipped";
  };
  if (geteuid() != 0) return unavailable("not root");
  for (const char* tool : {"mkfs.ext4", "e2fsck", "mkfs.xfs", "losetup"})
    if (Sh(std::string("command -v ") + tool) != 0)
      return unavailable(std::string(tool) + " is missing");
  const std::string expire = Sysctl("dirty_expire_centisecs"), writeback = Sysctl("dirty_writeback_centisecs");
  std::printf("vm.dirty_expire_centisecs=%s vm.dirty_writeback_centisecs=%s vm.dirty_background_ratio=%s "
              "vm.dirty_background_bytes=%s\n",
              expire.c_str(), writeback.c_str(), Sysctl("dirty_background_ratio").c_str(),
              Sysctl("dirty_background_bytes").c_str());
  if (std::atol(expire.c_str()) < 1000)
    std::printf("note: dirty data expires after %s centiseconds; later copies may show writeback\n",
                expire.c_str());

  Folder work;
  ASSERT_FALSE(work.Path.empty());
  const std::string xfsImage = work.Path + "/xfs.img", xfsDir = work.Path + "/x";
  fs::create_directory(xfsDir);
  std::string out, why;
  if (Sh("truncate -s 1G " + xfsImage + " && mkfs.xfs -q -m reflink=1 " + xfsImage, &out) != 0)
    return unavailable("mkfs.xfs: " + out);
  LoopMount xfs;
  if (!xfs.Mount(xfsImage, xfsDir, "xfs", "rw", why)) return unavailable("no XFS on a loop device: " + why);
  const std::string live = xfsDir + "/live.img";
  ASSERT_EQ(Sh("truncate -s 400M " + live + " && mkfs.ext4 -q -F -O ^fast_commit " +
                   "-E lazy_itable_init=0,lazy_journal_init=0 " + live, &out), 0) << out;
  {
    // The copies' tool: a reflink copy must work on this XFS.
    const std::string probe = xfsDir + "/probe.img";
    ASSERT_EQ(Sh("cp --reflink=always " + live + " " + probe + " && rm " + probe, &out), 0)
        << "cp --reflink=always on the XFS: " << out;
  }

  // The tree below the ext4's root ("E"), the canaries and the other
  // program's file beside it.
  kt::Tree tree("E");
  const std::string top = tree.Top().string();
  LoopMount disk;
  ASSERT_TRUE(disk.Mount(live, top, "ext4", "rw,commit=60", why)) << why;
  for (const char* d : {"XP", "XP/FILES", "XP/SPOOL", "MCM", "MCM/OUT", "MCM/IN", "MCM/SEMA"}) tree.MakeDir(d);
  const Netcall call;
  CrossPoint xp(tree);
  call.Declare(xp);
  xp.LayOut();
  // CrossPoint's files lay on the disk long before the netcall.
  {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(syncfs(fd), 0);
    close(fd);
  }

  std::vector<Moment> moments;
  std::mutex lock;  // CrossPoint's acts and a copy never overlap
  bool exited = false;
  const auto start = Clock::now();
  const auto take = [&](const std::string& label, bool afterExit) {
    Moment m;
    const int n = static_cast<int>(moments.size());
    m.Label = label;
    m.AfterExit = afterExit;
    m.Committed = n % 2 == 1;
    m.Image = xfsDir + "/cut" + std::to_string(n) + ".img";
    m.Canary = "CANARY." + std::to_string(n);
    std::ofstream(top + "/" + m.Canary, std::ios::binary) << kCanaryBytes;
    if (m.Committed) {
      int fd = open((top + "/OTHER.DAT").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        if (write(fd, "x", 1) != 1 || fsync(fd) != 0) ADD_FAILURE() << "the other program's fsync failed";
        close(fd);
      }
    }
    m.At = std::chrono::duration<double>(Clock::now() - start).count();
    int src = open(live.c_str(), O_RDONLY), dst = open(m.Image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool cloned = src >= 0 && dst >= 0 && ioctl(dst, FICLONE, src) == 0;
    if (src >= 0) close(src);
    if (dst >= 0) close(dst);
    if (!cloned) {
      ADD_FAILURE() << "reflink copy of the image failed at " << label;
      return;
    }
    moments.push_back(m);
  };

  kt::RunOptions options;
  options.Binary = KOPPEL_INSTALLED_BINARY;
  xp.BeginRound();
  kt::Koppel run(tree, options);
  std::atomic<bool> stop{false};
  std::thread during([&] {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      std::lock_guard<std::mutex> hold(lock);
      if (exited) break;
      char label[32];
      std::snprintf(label, sizeof label, "during %.2fs",
                    std::chrono::duration<double>(Clock::now() - start).count());
      take(label, false);
    }
  });
  kt::RunResult result = run.Wait();
  std::vector<Item> takenUp;  // CrossPoint's database: what it took up
  Clock::time_point exitAt;
  {
    std::lock_guard<std::mutex> hold(lock);
    exited = true;
    exitAt = Clock::now();
    // As CrossPoint does at once: its originals deleted, the mail taken up.
    xp.Act(result);
    for (const char* dir : {"TAKEN/FILES", "TAKEN/SPOOL"})
      for (const auto& n : tree.List(dir)) takenUp.push_back({n, tree.ReadFile(std::string(dir) + "/" + n)});
  }
  stop = true;
  during.join();
  const double netcallSeconds = std::chrono::duration<double>(exitAt - start).count();
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // Without a cut the netcall is right.
  for (const auto& p : xp.Check()) ADD_FAILURE() << "the live tree: " << p;
  for (double after : {0.1, 1.0, 3.0}) {
    std::this_thread::sleep_for(exitAt + std::chrono::duration<double>(after) - Clock::now());
    char label[32];
    std::snprintf(label, sizeof label, "exit +%.1fs", after);
    take(label, true);
  }
  disk.Unmount();

  std::vector<Outcome> outcomes;
  for (const auto& m : moments) {
    Outcome o;
    const std::string image = m.Image + ".fsck";
    ASSERT_EQ(Sh("cp --reflink=always " + m.Image + " " + image, &out), 0) << out;
    o.Fsck = Sh("e2fsck -fy " + image, &out);
    LoopMount cut;
    ASSERT_TRUE(cut.Mount(image, top, "ext4", "rw,commit=60", why)) << m.Label << ": " << why;
    {
      std::ifstream canary(top + "/" + m.Canary, std::ios::binary);
      std::stringstream bytes;
      bytes << canary.rdbuf();
      o.Canary = bytes.str() == kCanaryBytes;
    }
    for (const auto& f : Files(tree)) {
      o.ZeroImage += f.Bytes.empty() ? 1 : 0;
      if (DirOf(f.Rel) == "MCM/OUT" && Upper(f.Rel).find(".PKT") != std::string::npos) {
        ++o.CopiesImage;
        o.ZeroCopies += f.Bytes.empty() ? 1 : 0;
      }
      if (Upper(f.Rel) == Upper(xp.FlowRel())) o.FlowImage = static_cast<long>(f.Bytes.size());
      if (Upper(f.Rel) == "XP/KOPPEL.JRN") o.JournalImage = true;
    }

    // CrossPoint after the cut: its database holds what it took up; it
    // clears MailPath of packets and bundles and removes again what it
    // took up; it sends everything again unless the exit code had reached it.
    CrossPoint next(tree);
    call.Declare(next);
    std::error_code ec;
    fs::remove_all(tree.Host("TAKEN"), ec);
    for (const auto& n : tree.List("XP/SPOOL"))
      if (IsMail(n)) fs::remove(tree.Host("XP/SPOOL/" + n), ec);
    if (m.AfterExit) {
      for (const char* dir : {"XP/FILES", "XP/SPOOL"})
        for (const auto& n : tree.List(dir)) {
          const std::string bytes = tree.ReadFile(std::string(dir) + "/" + n);
          for (const auto& t : takenUp)
            if (t.Bytes == bytes) fs::remove(tree.Host(std::string(dir) + "/" + n), ec);
        }
      int k = 0;
      for (const auto& t : takenUp) tree.WriteFile("CPDB/" + std::to_string(++k) + "_" + t.Rel, t.Bytes);
      next.BeginRound();
      kt::RunResult reached;
      reached.ExitCode = result.ExitCode;
      next.Act(reached);
    }
    kt::RunResult again = next.Netcall(options);
    o.Exit = again.ExitCode;
    o.Problems = next.Check();

    std::map<std::string, std::vector<std::string>> where;  // bytes: places
    for (const auto& f : Files(tree)) {
      o.ZeroAfter += f.Bytes.empty() ? 1 : 0;
      // The receipts of mail delivered into MailPath are the gateway's
      // own, no place of mail (the tree's check names owed ones left).
      if (Upper(DirOf(f.Rel)) == "E/XP/KOPPEL.DLV" || Upper(DirOf(f.Rel)) == "XP/KOPPEL.DLV") continue;
      where[f.Bytes].push_back(DirOf(f.Rel));
    }
    for (size_t i = 0; i < call.Sends.size(); ++i) {
      int inOutbound = 0;
      for (const auto& d : where[call.Sends[i].Bytes]) inOutbound += d == "MCM/OUT" ? 1 : 0;
      const int kept = next.Sends()[i].Kept;
      o.Lost += inOutbound < kept ? 1 : 0;
      o.Doubled += inOutbound > kept && inOutbound > 0 ? 1 : 0;
    }
    for (const auto& i : call.Inbound) {
      const size_t n = where[i.Bytes].size();
      o.Lost += n == 0 ? 1 : 0;
      o.Doubled += n > 1 ? 1 : 0;
    }
    cut.Unmount();
    fs::remove(image, ec);
    fs::remove(m.Image, ec);
    outcomes.push_back(o);
  }

  std::printf("netcall: %zu sends, %zu inbound files, %.2f s; %zu moments\n", call.Sends.size(),
              call.Inbound.size(), netcallSeconds, moments.size());
  std::printf("%-13s %-6s %-6s %-4s | %-6s %-6s %-6s %-7s %-4s | %-4s %-5s %-7s %-5s %s\n", "moment", "commit",
              "canary", "fsck", "copies", "0-len", "0-copy", "flow", "jrn", "exit", "lost", "doubled", "0-len",
              "problems");
  int losses = 0;
  for (size_t i = 0; i < moments.size(); ++i) {
    const Moment& m = moments[i];
    const Outcome& o = outcomes[i];
    losses += o.Canary ? 0 : 1;
    std::printf("%-13s %-6s %-6s %-4d | %-6d %-6d %-6d %-7ld %-4s | %-4d %-5d %-7d %-5d %zu\n", m.Label.c_str(),
                m.Committed ? "yes" : "no", o.Canary ? "kept" : "lost", o.Fsck, o.CopiesImage, o.ZeroImage,
                o.ZeroCopies, o.FlowImage, o.JournalImage ? "yes" : "no", o.Exit, o.Lost, o.Doubled, o.ZeroAfter,
                o.Problems.size());
  }
  std::printf("%d of %zu copies lost unsynced data (their canary is missing or cut)\n", losses, moments.size());
  std::fflush(stdout);
  int cutDuring = 0;
  for (const auto& m : moments) cutDuring += m.AfterExit ? 0 : 1;
  EXPECT_GE(cutDuring, 3) << "the netcall (" << netcallSeconds << " s) was cut at too few moments";
  int instants = 0;
  for (size_t i = 0; i < moments.size(); ++i) {
    const Outcome& o = outcomes[i];
    EXPECT_LT(o.Fsck, 4) << moments[i].Label << ": e2fsck could not mend the image";
    if (o.Problems.empty() && o.Lost == 0 && o.Doubled == 0) continue;
    // The one instant that remains, and that the README names: the commit
    // on the disk (the journal gone, the hand-over there) before the exit
    // code reached CrossPoint, which then sends everything again and
    // clears MailPath. Counted, not judged.
    if (!moments[i].AfterExit && !o.JournalImage && o.CopiesImage > 0) {
      ++instants;
      std::printf("%s: cut between the commit and the exit code: %d doubled, %d lost\n",
                  moments[i].Label.c_str(), o.Doubled, o.Lost);
      continue;
    }
    std::string shown;
    // The first and the last few: the walk's findings, then the items' and the flow file's.
    const size_t n = o.Problems.size();
    for (size_t k = 0; k < n; ++k) {
      if (k == 4 && n > 8) shown += "\n  ... " + std::to_string(n - 8) + " more";
      if (k < 4 || k + 4 >= n) shown += "\n  " + o.Problems[k];
    }
    ADD_FAILURE() << moments[i].Label << (o.Canary ? " (canary kept)" : " (unsynced data lost)") << ": " << o.Lost
                  << " items lost, " << o.Doubled << " doubled, " << o.ZeroAfter
                  << " zero-length files after the next netcall (exit code " << o.Exit << ")" << shown;
  }
  std::printf("%d of %zu moments fell between the commit and the exit code\n", instants, moments.size());
}
