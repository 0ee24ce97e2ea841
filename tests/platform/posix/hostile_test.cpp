// Entries a hostile or careless host puts where DOS has only files and
// directories: links of every kind, pipes, sockets, devices and files too
// big for DOS's sizes. Every name is taken; only files and directories
// open, without ever waiting; nothing is created, emptied, written or
// stamped through a link, so that what lies outside stays as it is.
#include <sys/socket.h>
#include <sys/un.h>
#include <utime.h>

#include <algorithm>

#include "fixture.h"

namespace hf {
namespace {

// Bytes outside the test's directory that no service may change.
const std::string Secret = "the host's secret\n";

class Hostile : public HostDir {
 protected:
  void SetUp() override {
    HostDir::SetUp();
    outside_.Make(false);
    // A stuck open would hang the test: end it instead.
    alarm(60);
  }
  void TearDown() override {
    alarm(0);
    if (sock_ >= 0) close(sock_);
    outside_.Remove();
    HostDir::TearDown();
  }
  std::string Outside(const std::string& rel) const { return outside_.Root + "/" + rel; }

  // The entries, freshly laid out in d\ (host names as DOS shows them).
  void LayOut() {
    std::filesystem::remove_all(Host("d"));
    if (sock_ >= 0) close(sock_);
    sock_ = -1;
    std::filesystem::remove_all(Outside("dir"));
    Mkdir("d");
    Put("d/FILE", "file bytes");
    std::ofstream(Outside("SECRET"), std::ios::binary | std::ios::trunc) << Secret;
    std::filesystem::create_directories(Outside("dir"));
    utimbuf old{1000000000, 1000000000};
    utime(Outside("SECRET").c_str(), &old);
    ASSERT_EQ(symlink(Outside("SECRET").c_str(), Host("d/FILELINK").c_str()), 0);
    ASSERT_EQ(symlink(Outside("NONE").c_str(), Host("d/DANGLE").c_str()), 0);
    ASSERT_EQ(symlink("LOOP", Host("d/LOOP").c_str()), 0);
    ASSERT_EQ(symlink(Outside("dir").c_str(), Host("d/DIRLINK").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", Host("d/NULLDEV").c_str()), 0);
    ASSERT_EQ(mkfifo(Host("d/PIPE").c_str(), 0644), 0);
    sock_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Host("d/SOCK").c_str());
    ASSERT_EQ(bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Put("d/HUGE", "");
    ASSERT_EQ(truncate(Host("d/HUGE").c_str(), 1LL << 31), 0);  // sparse
    Mkdir("d/SUBDIR");
  }

  // Nothing outside changed: the secret's bytes and time, nothing new.
  void ExpectOutsideUntouched(const std::string& what) {
    EXPECT_EQ(Slurp(Outside("SECRET")), Secret) << what;
    struct stat st;
    ASSERT_EQ(stat(Outside("SECRET").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000) << what;
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(outside_.Root)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SECRET", "dir"})) << what;
    EXPECT_TRUE(std::filesystem::is_empty(Outside("dir"))) << what;
  }

  kt::ScratchDir outside_;
  int sock_ = -1;
};

struct Row {
  const char* Name;
  uint8_t AnyEntry;  // the attribute a search for any entry (0x3F) reports
  bool File;         // a search for files (0x27) lists it
  uint16_t Read;     // DosOpen for reading
  uint16_t Write;    // DosWrite on a handle opened for reading and writing (open code when it fails)
  uint16_t Create;   // DosCreate
};

const Row Rows[] = {
    {"FILE", 0x20, true, 0, 0, 0},
    {"FILELINK", 0x60, true, 0, 5, 5},  // read through; never written through
    {"DANGLE", 0x48, false, 5, 5, 5},
    {"LOOP", 0x48, false, 5, 5, 5},
    {"DIRLINK", 0x50, false, 5, 5, 5},
    {"NULLDEV", 0x48, false, 0, 5, 5},  // a device, by a link: read only
    {"PIPE", 0x08, false, 5, 5, 5},
    {"SOCK", 0x08, false, 5, 5, 5},
    {"HUGE", 0x08, false, 5, 5, 0},  // emptied as DOS empties a file
    {"SUBDIR", 0x10, false, 5, 5, 5},
};

TEST_F(Hostile, EveryNameIsTakenAndOnlyFilesAndDirectoriesOpen) {
  for (const Row& r : Rows) {
    SCOPED_TRACE(r.Name);
    LayOut();
    const std::string name = std::string("d\\") + r.Name;
    std::vector<Found> any = Find(name, 0x3F);
    ASSERT_EQ(any.size(), 1u);
    EXPECT_EQ(any[0].Attribute, r.AnyEntry);
    EXPECT_EQ(Find(name, 0x27).size(), r.File ? 1u : 0u);
    EXPECT_EQ(Find("d\\*.*", 0x27).size(), 2u);  // FILE and FILELINK, whatever else lies there

    FileHandle h;
    uint16_t err = DosOpen(Ref(name), OpenMode::Read, h);
    EXPECT_EQ(err, r.Read);
    if (err == 0) {
      char buf[64];
      uint16_t got = 0;
      EXPECT_EQ(DosRead(h, buf, sizeof buf, got), 0);
      if (std::string(r.Name) == "FILELINK") {
        EXPECT_EQ(std::string(buf, got), Secret);
      }
      DosClose(h);
    }

    err = DosOpen(Ref(name), OpenMode::ReadWrite, h);
    if (err == 0) {
      uint16_t written = 0;
      err = DosWrite(h, "x", 1, written);
      FileStamp stamp{};
      uint16_t stamped = DosGetFileStamp(h, stamp);
      if (stamped == 0) {
        stamp.DosDate = static_cast<uint16_t>((30 << 9) | (1 << 5) | 1);
        stamp.HostSecondsLow = stamp.HostSecondsHigh = 0;
        stamped = DosSetFileStamp(h, stamp);
      }
      EXPECT_EQ(stamped, r.Write) << "a new stamp";
      DosClose(h);
    }
    EXPECT_EQ(err, r.Write);

    EXPECT_EQ(DosCreateNew(Ref(name), h), 80);
    Put("d/NEW.TXT", "new");
    EXPECT_EQ(DosRename(Ref("d\\NEW.TXT"), Ref(name)), 5);
    EXPECT_EQ(DosMakeDir(Ref(name)), 5);

    err = DosCreate(Ref(name), h);
    EXPECT_EQ(err, r.Create);
    if (err == 0) {
      uint16_t written = 0;
      EXPECT_EQ(DosWrite(h, "y", 1, written), 0);
      DosClose(h);
    }
    ExpectOutsideUntouched(r.Name);
  }
}

// A pipe with a writer waiting, or one without: opening it never waits.
TEST_F(Hostile, APipeIsRefusedAtOnceWhoeverHoldsIt) {
  LayOut();
  FileHandle h;
  for (OpenMode mode : {OpenMode::Read, OpenMode::Write, OpenMode::ReadWrite})
    EXPECT_EQ(DosOpen(Ref("d\\PIPE"), mode, h), 5) << int(mode);
  int reader = open(Host("d/PIPE").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(DosOpen(Ref("d\\PIPE"), OpenMode::Write, h), 5);
  EXPECT_EQ(DosCreate(Ref("d\\PIPE"), h), 5);
  close(reader);
}

// A device opens as DOS opens NUL, so that a log may go nowhere.
TEST_F(Hostile, ADeviceNamedItselfOpensForReadingAndWriting) {
  FileHandle h;
  ASSERT_EQ(DosCreate(Ref("/dev/null"), h), 0);
  uint16_t n = 0;
  EXPECT_EQ(DosWrite(h, "line\r\n", 6, n), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(DosClose(h), 0);
  ASSERT_EQ(DosOpen(Ref("C:\\DEV\\NULL"), OpenMode::Read, h), 0);
  char c;
  EXPECT_EQ(DosRead(h, &c, 1, n), 0);
  EXPECT_EQ(n, 0);
  DosClose(h);
}

// A link in the directory part is followed: only the last component is
// never written through.
TEST_F(Hostile, LinksOnTheWayAreFollowed) {
  LayOut();
  ASSERT_EQ(DosPut("d\\DIRLINK\\NEW.TXT", "through a directory link"), 0);
  EXPECT_EQ(Slurp(Outside("dir/NEW.TXT")), "through a directory link");
  std::filesystem::remove(Outside("dir/NEW.TXT"));
  ExpectOutsideUntouched("after the link on the way");
}

}  // namespace
}  // namespace hf
