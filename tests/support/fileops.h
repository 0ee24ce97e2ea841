// Temporary files, the in-memory screen and small mounts for the file
// operation tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "gateway/fileops/fileops.h"
#include "gateway/screen/screen.h"
#include "platform/console.h"
#include "platform/posix/host_screen.h"
#include "platform/services.h"

namespace ft {

namespace fs = std::filesystem;

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

// The characters of one screen row (1-based), from column from, n cells.
inline std::string Row(int row, int from, int n) {
  std::string s;
  for (int c = from; c < from + n; ++c)
    s.push_back(static_cast<char>(
        ScreenGet(static_cast<uint8_t>(c - 1), static_cast<uint8_t>(row - 1)) & 0xFF));
  return s;
}

// Every cell with its colour, to see that nothing was drawn.
inline std::string ScreenSnapshot() {
  std::string s;
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      uint16_t cell = ScreenGet(static_cast<uint8_t>(c), static_cast<uint8_t>(r));
      s.push_back(static_cast<char>(cell & 0xFF));
      s.push_back(static_cast<char>(cell >> 8));
    }
  return s;
}

// Filled cells of the progress bar (row 20, columns 9 to 70), or -1 when
// the bar is not a run of full cells followed by empty ones.
inline int BarFill() {
  std::string bar = Row(Place::BarRow, Place::BarColumn, Place::BarWidth);
  size_t n = 0;
  while (n < bar.size() && bar[n] == '\xDB') ++n;
  for (size_t i = n; i < bar.size(); ++i)
    if (bar[i] != '\xB0') return -1;
  return static_cast<int>(n);
}

inline std::string StatusLine() { return Row(Place::StatusRow, Place::StatusColumn, 40); }

struct Stamp {
  long long Seconds;
  long Nanoseconds;
};

inline Stamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

inline void SetStamp(const std::string& path, long long seconds, long nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A short temporary directory, the console set up as during a phase: the
// log window current with the cursor somewhere inside it.
class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch.Make();
    Root = Scratch.Root;
    InitFileOps();
    CopyError = 9;  // every operation must reset it
    HostScreenReset();
    ConsoleInit();
    SetWholeScreenWindow();
    SetTextAttr(0x07);
    ClearWindow();
    SetLogWindow();
  }
  void TearDown() override {
    TestMode = false;
    for (auto it = Mounts.rbegin(); it != Mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    Scratch.Remove();
  }
  std::string Path(const std::string& rel) const { return Root + "/" + rel; }
  // The path as the full-path expansion gives it.
  std::string Expanded(const std::string& rel) const {
    std::string s = "C:" + Root + "/" + rel;
    for (char& c : s) {
      if (c == '/') c = '\\';
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
  }

  // A tmpfs of the given size at rel; false (and a message) where this
  // process may not mount.
  bool MountTmpfs(const std::string& rel, const std::string& size) {
    fs::create_directories(Path(rel));
    std::string opts = "size=" + size;
    if (mount("tmpfs", Path(rel).c_str(), "tmpfs", 0, opts.c_str()) != 0) return false;
    Mounts.push_back(Path(rel));
    return true;
  }
  // Makes path a mount point of itself: it cannot be deleted, but opens
  // for reading and writing as before.
  bool PinFile(const std::string& path) {
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    Mounts.push_back(path);
    return true;
  }

  kt::ScratchDir Scratch;
  std::string Root;
  std::vector<std::string> Mounts;
};

// Holds the size of files this process writes to limit bytes while alive;
// a write that crosses it stores only what fits, the next one fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit l = old_;
    l.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &l);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  struct rlimit old_ {};
  void (*oldHandler_)(int);
};

}  // namespace ft
