// Files by handle, names and directories, free space and full-path
// expansion, in DOS's terms on a POSIX host. DOS handles are the host's
// file descriptors; the layer keeps which of them it handed out. Every
// service first hands on a break that arrived since the last one. The
// services are the backend's own (seams.h): the public names reach them
// through direct.cpp or through the tests' layer.
//
// A regular file's position is kept here, not by the host: a seek costs no
// system call, and the read or write after it is one pread or pwrite. The
// stat made when a file is opened stands for its size and stamp until the
// layer changes the file. Reads of a block or more are served from a window
// of up to 64 KB read at once, so that a file copied in 2 KB blocks is read
// in one call, and so are the shorter reads of a handle after its first (a
// journal's records read back one by one; a packet's header alone goes
// direct); a write through any handle of the layer to the same file drops
// the window. A window that came back short holds the file's end:
// the next read there finds it without asking again, unless a call on a
// path or a key came between. (Another process writing to a file while
// this one reads it gets the same interleaving at a coarser grain.)
//
// A barrier (DosBarrier) syncs each file system changed since the last
// one, by syncfs on a directory of it held open for the process's life:
// one call whatever the number of files, where fsync would cost one per
// file and per directory. Where the host has no syncfs, each file written
// is synced and each directory changed.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/breaks.h"
#include "platform/posix/dir_cache.h"
#include "platform/posix/files.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/names.h"
#include "platform/posix/paths.h"
#include "platform/posix/seams.h"
#include "platform/services.h"

using namespace DosView;

// The host's answers in DOS's terms, shared with the directory search.
namespace DosView {

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool LookAt(const std::string& host, HostEntry& e) {
  if (lstat(host.c_str(), &e.St) != 0) return false;
  e.Link = S_ISLNK(e.St.st_mode);
  if (e.Link && stat(host.c_str(), &e.St) != 0) {
    lstat(host.c_str(), &e.St);
    e.Kind = EntryKind::Unusable;
    return true;
  }
  if (S_ISDIR(e.St.st_mode)) e.Kind = EntryKind::Directory;
  else if (S_ISREG(e.St.st_mode)) e.Kind = e.St.st_size > INT32_MAX ? EntryKind::Unusable : EntryKind::File;
  else if (S_ISCHR(e.St.st_mode)) e.Kind = EntryKind::Device;
  else e.Kind = EntryKind::Unusable;
  return true;
}

uint16_t ErrnoToDos(int err, uint16_t fallback) {
  Cause(err);
  switch (err) {
    case ENOENT: return DosErr::FileNotFound;
    case ENOTDIR: case ELOOP: case ENAMETOOLONG: return DosErr::PathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: case EEXIST:
    case ENOTEMPTY: case EBUSY:
      return DosErr::AccessDenied;
    case EMFILE: case ENFILE: return DosErr::TooManyOpenFiles;
    case EBADF: return DosErr::InvalidHandle;
    case EXDEV: return DosErr::NotSameDevice;
    default: return fallback;
  }
}

namespace {
int gCallCause = 0;  // behind the service in hand
int gLastCause = 0;  // behind the last one that failed
}  // namespace

void Cause(int err) {
  switch (err) {
    case 0: case ENOENT: case ENOTDIR: case EBADF: case EMFILE: case ENFILE: case EXDEV:
    case EINTR: case EAGAIN:
      return;
    default:
      gCallCause = err;
  }
}

void PackDosTime(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    dosTime = 0;
    dosDate = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  if (tm.tm_year > 207) {
    dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace DosView

uint16_t PosixHost::Outcome(uint16_t code) {
  if (gCallCause != 0) gLastCause = gCallCause;
  // A folder missing on the way was found by the DOS view, not the host.
  else if (code == DosErr::PathNotFound) gLastCause = ENOENT;
  else if (code != DosErr::None) gLastCause = 0;
  gCallCause = 0;
  return code;
}

// As the host's own tools say it, in the C locale the process keeps.
StrRef HostFailureReason() {
  static char text[80];
  if (gLastCause == 0) return StrRef();
  std::snprintf(text, sizeof text, "%s", std::strerror(gLastCause));
  if (text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) text[0] += 'a' - 'A';
  return StrRef(text, static_cast<uint16_t>(std::strlen(text)));
}

void HostForgetFailure() { gLastCause = 0; }

namespace {

struct HandleInfo {
  bool Open = false;
  bool Regular = false;
  bool Writable = false;
  bool ThroughLink = false;  // a file reached by a link: read, never changed
  off_t Pos = 0;     // a regular file's position
  bool StatFresh = false;  // St is the file as the layer last changed it
  bool InodeKnown = false;  // St's device and inode are the file's
  uint64_t Opened = 0;       // when, counted in handles taken
  dev_t Dev = 0;             // a new file's, its directory's
  struct stat St {};
  std::string HostPath;
  // Left uninitialised: only what was read or written is ever looked at.
  std::unique_ptr<char[]> Window;  // bytes read ahead, from WindowAt
  off_t WindowAt = 0;
  size_t WindowLen = 0;
  bool WindowAtEnd = false;  // the window's read came back short: the end
  bool ReadShort = false;    // a short read went direct: the next fill the window
  bool Gather = false;       // writes are gathered (DosGatherWrites)
  std::unique_ptr<char[]> Gathered;  // bytes for GatheredAt on, not yet written
  off_t GatheredAt = 0;
  size_t GatheredLen = 0;
  uint16_t GatherErr = 0;    // a failed write-out not yet reported
  int GatherCause = 0;       // and the host's error behind it
  uint32_t NotedIn = 0;      // the barrier epoch its change was noted in
};

constexpr size_t WindowSize = 64 * 1024;
// A handle's first read shorter than this (a packet header) goes direct.
constexpr uint16_t WindowFrom = 1024;

std::vector<HandleInfo> gHandles;
uint64_t gHandlesTaken = 0;
bool gStdClosed[3] = {false, false, false};

bool ValidHandle(FileHandle h) {
  if (h < 0) return false;
  if (h <= 2) return !gStdClosed[h];
  return static_cast<size_t>(h) < gHandles.size() && gHandles[h].Open;
}

bool RegularHandle(FileHandle h) {
  return h > 2 && static_cast<size_t>(h) < gHandles.size() && gHandles[h].Regular;
}

// A handle of a file the program opened, unlike the standard handles.
bool FileOf(FileHandle h) { return h > 2 && ValidHandle(h); }

// Takes a host descriptor as a DOS handle; st is its fstat when the
// caller has made one (else null: a file just created, regular and empty).
uint16_t Adopt(int fd, FileHandle& handle, bool writable, const struct stat* st,
               const std::string& hostPath, bool throughLink = false) {
  if (fd > INT16_MAX) {
    close(fd);
    return DosErr::TooManyOpenFiles;
  }
  if (gHandles.size() <= static_cast<size_t>(fd)) gHandles.resize(fd + 1);
  HandleInfo& h = gHandles[fd];
  h = HandleInfo{};
  h.Open = true;
  h.Regular = st == nullptr || S_ISREG(st->st_mode);
  h.Writable = writable;
  h.ThroughLink = throughLink;
  h.Opened = ++gHandlesTaken;
  if (st != nullptr) {
    h.St = *st;
    h.StatFresh = h.InodeKnown = true;
  }
  h.HostPath = hostPath;
  handle = static_cast<FileHandle>(fd);
  return DosErr::None;
}

// The handle's file as the host has it now, or as the layer last saw it
// while nothing of the layer's own changed it since.
bool StatOf(FileHandle h, struct stat& st) {
  HandleInfo& info = gHandles[h];
  if (!info.StatFresh) {
    if (fstat(h, &info.St) != 0) return false;
    info.StatFresh = true;
  }
  st = info.St;
  return true;
}

// Whether two handles' files may be one. A file the layer created is
// known by its inode only once asked: a handle opened before it was made
// holds another file, one opened after may hold it under another name.
bool SameFile(FileHandle h, HandleInfo& w, HandleInfo& other) {
  if (&other == &w || other.HostPath == w.HostPath) return true;
  if (!w.InodeKnown) {
    if (other.Opened < w.Opened) return false;
    if (fstat(h, &w.St) != 0) return true;
    w.InodeKnown = true;
  }
  return other.InodeKnown && other.St.st_dev == w.St.st_dev && other.St.st_ino == w.St.st_ino;
}

// The layer changes the file of handle h: its size and stamp are to be
// asked again, and what any handle read ahead of it is gone.
void Changed(FileHandle h) {
  if (!RegularHandle(h)) return;
  HandleInfo& w = gHandles[h];
  w.StatFresh = false;
  for (HandleInfo& other : gHandles)
    if (other.Open && other.WindowLen > 0 && SameFile(h, w, other)) other.WindowLen = 0;
}

// Writes out what handle h gathered; a failure stays the handle's, for the
// call that reports it.
void WriteGathered(FileHandle h) {
  HandleInfo& info = gHandles[h];
  size_t done = 0;
  while (done < info.GatheredLen) {
    ssize_t n = pwrite(h, info.Gathered.get() + done, info.GatheredLen - done,
                       info.GatheredAt + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (info.GatherErr == DosErr::None) {
        info.GatherErr = n < 0 && errno == EBADF ? DosErr::AccessDenied : DosErr::DiskWrite;
        info.GatherCause = n < 0 ? errno : ENOSPC;
      }
      break;
    }
    done += static_cast<size_t>(n);
  }
  info.GatheredLen = 0;
}

// Before any other call on handle h: what it gathered goes to the host, and
// a failure of that or of an earlier write-out is this call's.
uint16_t Settle(FileHandle h) {
  if (!RegularHandle(h) || !gHandles[h].Gather) return DosErr::None;
  HandleInfo& info = gHandles[h];
  if (info.GatheredLen > 0) WriteGathered(h);
  uint16_t err = info.GatherErr;
  if (err != DosErr::None) Cause(info.GatherCause);
  info.GatherErr = DosErr::None;
  return err;
}

// Before a call on a path: no file shows less than was written to it, and
// a file's end is asked of the host again.
void SettleAll() {
  for (size_t h = 3; h < gHandles.size(); ++h) {
    if (gHandles[h].Open && gHandles[h].GatheredLen > 0) WriteGathered(static_cast<FileHandle>(h));
    gHandles[h].WindowAtEnd = false;
  }
}

// A name is opened without ever waiting (a pipe without a writer would
// block): what the open found must be a file DOS can hold or, where one is
// asked for, a character device, which opens as DOS opens NUL; anything
// else is closed again. Then the descriptor blocks as DOS's handles do.
int OpenEntry(const std::string& host, int flags, bool device, mode_t mode = 0) {
  int fd = open(host.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  bool fits = fstat(fd, &st) == 0 &&
              (device ? S_ISCHR(st.st_mode) : S_ISREG(st.st_mode) && st.st_size <= INT32_MAX);
  if (!fits) {
    close(fd);
    errno = 0;  // refused by the DOS view, not by the host
    return -1;
  }
  // O_NONBLOCK means nothing to a regular file; a device blocks as DOS's
  // handles do.
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, 0);
  return fd;
}

// A failed open of a name that is not a file (a link where none may be
// followed, a pipe, a socket): DOS's answer for a name it cannot use.
uint16_t OpenError(int err) {
  return err == ELOOP || err == ENXIO || err == EOPNOTSUPP ? DosErr::AccessDenied
                                                           : ErrnoToDos(err, DosErr::AccessDenied);
}

// The final entry must exist and be something other than a directory.
uint16_t ExistingFile(const Target& t, struct stat& st) {
  if (t.Err) return t.Err;
  if (!t.FinalValid || t.FinalWild || !t.Exists) return DosErr::FileNotFound;
  if (stat(t.Host().c_str(), &st) != 0) return ErrnoToDos(errno, DosErr::FileNotFound);
  if (S_ISDIR(st.st_mode)) return DosErr::AccessDenied;
  return DosErr::None;
}

// A file DOS would delete: it exists, is no directory and is not read-only.
uint16_t RemovableFile(const Target& t) {
  struct stat st;
  if (uint16_t err = ExistingFile(t, st)) return err;
  if (IsReadOnly(st)) return DosErr::AccessDenied;
  return DosErr::None;
}

// --- What the next barrier stores --------------------------------------------

// A file system changed since the process began, by a directory of it.
struct FileSystem {
  dev_t Dev;
  int Fd;      // O_RDONLY|O_DIRECTORY, never closed: a close would be a change
  bool Dirty;  // changed since the last barrier
};
std::vector<FileSystem> gFileSystems;
// Since the last barrier, for a host without syncfs: the directories
// changed, and the files written by host path (followed through renames),
// true where the file's time was set, which fdatasync may leave behind.
struct DirChanged {
  std::string Path;
  dev_t Dev;
};
std::vector<DirChanged> gDirsChanged;
std::unordered_map<std::string, bool> gFilesWritten;
uint32_t gEpoch = 1;      // a handle notes its file once per epoch
bool gAnyChange = false;  // something to store
bool gNoFd = false;       // a file system without a directory held open

void NoteFileSystem(dev_t dev, const std::string& dir) {
  gAnyChange = true;
  for (FileSystem& f : gFileSystems)
    if (f.Dev == dev) {
      f.Dirty = true;
      return;
    }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    gNoFd = true;
    return;
  }
  gFileSystems.push_back(FileSystem{dev, fd, true});
}

// An entry of dir was made, removed or renamed; its device, or 0 when it
// could not be asked.
dev_t NoteDir(const std::string& dir) {
  gAnyChange = true;
  for (const DirChanged& d : gDirsChanged)
    if (d.Path == dir) return d.Dev;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    gNoFd = true;
    gDirsChanged.push_back(DirChanged{dir, 0});
    return 0;
  }
  gDirsChanged.push_back(DirChanged{dir, st.st_dev});
  NoteFileSystem(st.st_dev, dir);
  return st.st_dev;
}

std::string DirOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : host.substr(0, slash);
}

// The file of handle h was written, cut or stamped.
void NoteHandle(FileHandle h, bool stamped = false) {
  if (!RegularHandle(h)) return;
  HandleInfo& info = gHandles[h];
  gAnyChange = true;
  if (info.NotedIn == gEpoch) {
    if (stamped) gFilesWritten[info.HostPath] = true;
    return;
  }
  info.NotedIn = gEpoch;
  gFilesWritten[info.HostPath] |= stamped;
  if (!info.InodeKnown && info.Dev == 0) {
    if (fstat(h, &info.St) != 0) {
      gNoFd = true;
      return;
    }
    info.InodeKnown = true;
  }
  NoteFileSystem(info.InodeKnown ? info.St.st_dev : info.Dev, DirOf(info.HostPath));
}

void NoteMoved(const std::string& from, const std::string& to) {
  auto node = gFilesWritten.extract(from);
  if (node.empty()) return;
  node.key() = to;
  gFilesWritten.insert(std::move(node));
}

// Without syncfs: each file written, then each directory changed. A file
// or directory gone since needs nothing of its own: its removal is its
// directory's change.
uint16_t SyncOneByOne() {
  for (const auto& [path, stamped] : gFilesWritten) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      Cause(errno);
      return DosErr::WriteFault;
    }
    const int r = stamped ? fsync(fd) : fdatasync(fd);
    const int err = errno;
    close(fd);
    if (r != 0) {
      Cause(err);
      return DosErr::WriteFault;
    }
  }
  for (const DirChanged& d : gDirsChanged) {
    const int fd = open(d.Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      Cause(errno);
      return DosErr::WriteFault;
    }
    const int r = fsync(fd);
    const int err = errno;
    close(fd);
    if (r != 0) {
      Cause(err);
      return DosErr::WriteFault;
    }
  }
  return DosErr::None;
}

// The file ends at the current position.
uint16_t CutHere(FileHandle handle) {
  off_t pos = RegularHandle(handle) ? gHandles[handle].Pos : lseek(handle, 0, SEEK_CUR);
  if (pos < 0) return DosErr::None;
  Changed(handle);
  NoteHandle(handle);
  if (ftruncate(handle, pos) != 0) {
    if (errno == EBADF || errno == EINVAL) return DosErr::AccessDenied;
    Cause(errno);
    return DosErr::DiskWrite;
  }
  return DosErr::None;
}

bool LinkUnsupported(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

}  // namespace

// Gives src the name dst unless dst is taken meanwhile; 0 or the errno.
// Without renameat2's no-replace flag a second name is made and the old one
// removed, since link refuses a taken name as atomically as the flag does.
// Directories, and file systems without hard links (vfat, some FUSE ones),
// are renamed plainly: there the check before the move is the only guard,
// as it is for DOS itself.
int PosixHost::MoveNoReplace(const std::string& src, const std::string& dst, RenameWay from) {
  if (from == RenameWay::NoReplaceFlag) {
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
  }
  if (from != RenameWay::PlainRename) {
    if (link(src.c_str(), dst.c_str()) == 0) {
      if (unlink(src.c_str()) == 0) return 0;
      int err = errno;
      unlink(dst.c_str());
      return err;
    }
    if (!LinkUnsupported(errno)) return errno;
  }
  return rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno;
}

void DosView::SettleGathered() { SettleAll(); }
void DosView::FileEndsForgotten() {
  for (HandleInfo& h : gHandles) h.WindowAtEnd = false;
}

namespace HostFs {
int64_t HandlePosition(int16_t handle) {
  if (RegularHandle(handle)) return gHandles[handle].Pos;
  return lseek(handle, 0, SEEK_CUR);
}
}  // namespace HostFs

uint16_t PosixHost::DosOpen(StrRef path, OpenMode mode, FileHandle& handle) {
  handle = -1;
  PosixCheckBreak();
  SettleAll();
  Target t = Resolve(path);
  if (t.Err) return t.Err;
  if (!t.FinalValid || t.FinalWild || !t.Exists) return DosErr::FileNotFound;
  // Opened first and looked at after: one stat that serves the handle too.
  // The name itself is opened without following a link and never waits (a
  // pipe without a writer would block); a directory opens only for reading
  // and is then refused.
  const std::string host = t.Host();
  const int access = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  int fd = open(host.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const bool link = fd < 0 && errno == ELOOP;
  if (link) {
    // Only the name itself is ever written: what a link leads to is opened
    // for reading whatever the mode, and is read through it only. A link
    // that leads nowhere is a name DOS cannot use.
    fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? DosErr::AccessDenied : OpenError(errno);
  }
  if (fd < 0) return OpenError(errno);
  struct stat st;
  const bool usable = fstat(fd, &st) == 0 &&
                      ((S_ISREG(st.st_mode) && st.st_size <= INT32_MAX) || S_ISCHR(st.st_mode)) &&
                      // DOS refuses writing to a read-only file, also to a privileged user.
                      (mode == OpenMode::Read || !IsReadOnly(st));
  if (!usable) {
    close(fd);
    return DosErr::AccessDenied;
  }
  // A character device opens as DOS opens NUL, and blocks as DOS's handles do.
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, 0);
  return Adopt(fd, handle, mode != OpenMode::Read, &st, host, link);
}

uint16_t PosixHost::DosCreate(StrRef path, FileHandle& handle) {
  handle = -1;
  PosixCheckBreak();
  SettleAll();
  Target t = Resolve(path);
  if (t.Err) return t.Err;
  if (t.IsRoot) return DosErr::AccessDenied;
  if (!t.FinalValid || t.FinalWild) return DosErr::PathNotFound;
  const std::string host = t.Host();
  HostEntry e;
  const bool there = t.Exists && LookAt(host, e);
  if (there) {
    // A link is never emptied or written through; a file (one too big for
    // DOS too) is emptied, a character device opens as DOS opens NUL.
    if (e.Link || IsReadOnly(e.St)) return DosErr::AccessDenied;
    if (e.Kind != EntryKind::Device && !S_ISREG(e.St.st_mode)) return DosErr::AccessDenied;
  }
  // An existing file keeps its host name; a new one gets the name as written.
  const bool device = there && e.Kind == EntryKind::Device;
  int fd = OpenEntry(host, O_RDWR | O_TRUNC | O_CREAT | O_NOFOLLOW, device, 0666);
  if (fd < 0) return OpenError(errno);
  if (!t.Exists) NoteCreated(t.ParentHost, Cp437ToHost(t.FinalDos));
  struct stat made;
  if (fstat(fd, &made) != 0) made.st_mode = S_IFREG;
  const uint16_t err = Adopt(fd, handle, true, &made, t.Host());
  if (err == DosErr::None && !device) {
    if (!t.Exists) NoteDir(t.ParentHost);
    NoteHandle(handle);
  }
  return err;
}

uint16_t PosixHost::DosCreateNew(StrRef path, FileHandle& handle) {
  handle = -1;
  PosixCheckBreak();
  SettleAll();
  Target t = Resolve(path);
  if (t.Err) return t.Err;
  if (t.IsRoot || t.Exists) return DosErr::FileAlreadyExists;
  if (!t.FinalValid || t.FinalWild) return DosErr::PathNotFound;
  std::string name = Cp437ToHost(t.FinalDos);
  // O_EXCL: a name taken by anything, a link that leads nowhere too.
  int fd = open(JoinHost(t.ParentHost, name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? DosErr::FileAlreadyExists : ErrnoToDos(errno, DosErr::AccessDenied);
  NoteCreated(t.ParentHost, name);
  const uint16_t err = Adopt(fd, handle, true, nullptr, JoinHost(t.ParentHost, name));
  if (err == DosErr::None) {
    // A new file lies on its directory's file system.
    gHandles[handle].Dev = NoteDir(t.ParentHost);
    NoteHandle(handle);
  }
  return err;
}

uint16_t PosixHost::DosLockFile(FileHandle handle) {
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (uint16_t err = Settle(handle)) return err;
  if (flock(handle, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? DosErr::LockViolation : ErrnoToDos(errno, DosErr::AccessDenied);
  // Locked, but perhaps only after the holder removed the name.
  struct stat st;
  if (fstat(handle, &st) == 0 && st.st_nlink == 0) return DosErr::FileNotFound;
  return DosErr::None;
}

uint16_t PosixHost::DosDeleteOpenFile(FileHandle& handle, StrRef path) {
  PosixCheckBreak();
  SettleAll();
  if (!ValidHandle(handle) || handle <= 2) return DosErr::InvalidHandle;
  Target t = Resolve(path);
  if (uint16_t err = RemovableFile(t)) return err;
  if (unlink(t.Host().c_str()) != 0) return ErrnoToDos(errno, DosErr::AccessDenied);
  NoteRemoved(t.ParentHost, t.Found.Host);
  NoteDir(t.ParentHost);
  // The descriptor is not closed: a close after the removal would be a
  // call on a file after the run's last change.
  gHandles[handle] = HandleInfo{};
  handle = -1;
  return DosErr::None;
}

namespace {
// Reads of a regular file: from the window where it holds the bytes, else
// by one pread into the window (or straight into the buffer for a handle's
// first short read); a short pread is the file's end for now.
ssize_t ReadRegular(FileHandle handle, char* p, uint16_t want, off_t at) {
  HandleInfo& h = gHandles[handle];
  const off_t windowEnd = h.WindowAt + static_cast<off_t>(h.WindowLen);
  // The next read at the end a short window found is answered by it, once,
  // as if it had come as soon (see FileEndsForgotten).
  if (h.WindowLen > 0 && h.WindowAtEnd && at == windowEnd) {
    h.WindowAtEnd = false;
    return 0;
  }
  if (h.WindowLen > 0 && at >= h.WindowAt && at < windowEnd) {
    size_t have = static_cast<size_t>(h.WindowAt + static_cast<off_t>(h.WindowLen) - at);
    size_t take = have < want ? have : want;
    std::memcpy(p, h.Window.get() + (at - h.WindowAt), take);
    return static_cast<ssize_t>(take);
  }
  if (want < WindowFrom && !h.ReadShort) {
    h.ReadShort = true;
    return pread(handle, p, want, at);
  }
  if (!h.Window) h.Window.reset(new char[WindowSize]);
  ssize_t n = pread(handle, h.Window.get(), WindowSize, at);
  if (n <= 0) return n;
  h.WindowAt = at;
  h.WindowLen = static_cast<size_t>(n);
  h.WindowAtEnd = static_cast<size_t>(n) < WindowSize;
  size_t take = static_cast<size_t>(n) < want ? static_cast<size_t>(n) : want;
  std::memcpy(p, h.Window.get(), take);
  return static_cast<ssize_t>(take);
}
}  // namespace

uint16_t PosixHost::DosRead(FileHandle handle, void* buffer, uint16_t count, uint16_t& got) {
  got = 0;
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (uint16_t err = Settle(handle)) return err;
  char* p = static_cast<char*>(buffer);
  bool regular = RegularHandle(handle);
  uint16_t code = DosErr::None;
  while (got < count) {
    ssize_t n = regular ? ReadRegular(handle, p + got, static_cast<uint16_t>(count - got), gHandles[handle].Pos + got)
                        : read(handle, p + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF && got == 0) return DosErr::AccessDenied;  // not open for reading
      if (got == 0) {
        code = DosErr::DiskRead;
        Cause(errno);
      }
      break;
    }
    if (n == 0) break;
    got = static_cast<uint16_t>(got + n);
    // A device or pipe gives what it has, as DOS's character devices do.
    if (!regular) break;
  }
  if (regular) gHandles[handle].Pos += got;
  return code;
}

uint16_t PosixHost::DosWrite(FileHandle handle, const void* buffer, uint16_t count, uint16_t& written,
                             uint16_t room) {
  written = 0;
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (count == 0) {
    // DOS: a write of no bytes sets the file's end at the current position.
    if (uint16_t err = Settle(handle)) return err;
    if (RegularHandle(handle)) return CutHere(handle);
    return DosErr::None;
  }
  const char* p = static_cast<const char*>(buffer);
  const bool regular = RegularHandle(handle);
  if (regular) {
    Changed(handle);
    NoteHandle(handle);
  }
  if (room < count) {
    // Stored in part, as on a full disk; nothing stored cuts nothing.
    Cause(ENOSPC);
    count = room;
    if (count == 0 && write(handle, p, 0) < 0 && errno == EBADF) return DosErr::AccessDenied;
  }
  if (regular && gHandles[handle].Gather) {
    HandleInfo& h = gHandles[handle];
    if (h.GatheredLen > 0 && (h.Pos != h.GatheredAt + static_cast<off_t>(h.GatheredLen) ||
                              h.GatheredLen + count > WindowSize)) {
      if (uint16_t err = Settle(handle)) return err;
    } else if (h.GatherErr != DosErr::None) {
      return Settle(handle);
    }
    if (h.GatheredLen == 0) h.GatheredAt = h.Pos;
    std::memcpy(h.Gathered.get() + h.GatheredLen, p, count);
    h.GatheredLen += count;
    if (h.GatheredLen == WindowSize) {
      if (uint16_t err = Settle(handle)) return err;
    }
    written = count;
    h.Pos += count;
    return DosErr::None;
  }
  uint16_t code = DosErr::None;
  while (written < count) {
    ssize_t n = regular ? pwrite(handle, p + written, count - written, gHandles[handle].Pos + written)
                        : write(handle, p + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      Cause(errno);
      if (written > 0) break;  // a short write, as on a full disk
      code = errno == EBADF ? DosErr::AccessDenied  // not open for writing
                            : DosErr::DiskWrite;
      break;
    }
    if (n == 0) {
      Cause(ENOSPC);
      break;
    }
    written = static_cast<uint16_t>(written + n);
  }
  if (regular) gHandles[handle].Pos += written;
  return code;
}

uint16_t PosixHost::DosSeek(FileHandle handle, int32_t offset, SeekFrom from, int32_t& position) {
  position = 0;
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (uint16_t err = Settle(handle)) return err;
  off_t r;
  if (RegularHandle(handle)) {
    struct stat st;
    off_t base = 0;
    if (from == SeekFrom::Current) base = gHandles[handle].Pos;
    if (from == SeekFrom::End) {
      if (!StatOf(handle, st)) return 25;
      base = st.st_size;
    }
    r = base + offset;
    if (r < 0) return 25;  // DOS's seek error, as the host's EINVAL
    gHandles[handle].Pos = r;
  } else {
    int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    r = lseek(handle, offset, whence);
  }
  if (r < 0) {
    if (errno == ESPIPE) return DosErr::None;  // a device has no position
    return 25;  // DOS's seek error
  }
  position = r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
  return DosErr::None;
}

uint16_t PosixHost::DosTruncate(FileHandle handle) {
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (uint16_t err = Settle(handle)) return err;
  return CutHere(handle);
}

uint16_t PosixHost::DosClose(FileHandle handle) {
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (handle <= 2) {
    // The standard handles stay open on the host: the screen needs them.
    gStdClosed[handle] = true;
    return DosErr::None;
  }
  const uint16_t gathered = Settle(handle);
  gHandles[handle] = HandleInfo{};
  if (close(handle) != 0 && errno != EINTR) {
    Cause(errno);
    return DosErr::DiskWrite;
  }
  return gathered;
}

void DosGatherWrites(FileHandle handle) {
  if (!RegularHandle(handle) || !gHandles[handle].Writable || gHandles[handle].ThroughLink) return;
  HandleInfo& h = gHandles[handle];
  h.Gather = true;
  if (!h.Gathered) h.Gathered.reset(new char[WindowSize]);
}

uint16_t PosixHost::DosGetFileStamp(FileHandle handle, FileStamp& stamp) {
  stamp = FileStamp{};
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (uint16_t err = Settle(handle)) return err;
  struct stat st;
  if (RegularHandle(handle) ? !StatOf(handle, st) : fstat(handle, &st) != 0) return DosErr::InvalidHandle;
  int64_t secs = st.st_mtim.tv_sec;
  PackDosTime(secs, stamp.DosTime, stamp.DosDate);
  stamp.HostSecondsLow = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(secs)));
  stamp.HostSecondsHigh = static_cast<int32_t>(static_cast<uint64_t>(secs) >> 32);
  stamp.HostNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  return DosErr::None;
}

uint16_t PosixHost::DosSetFileStamp(FileHandle handle, const FileStamp& stamp) {
  PosixCheckBreak();
  if (!ValidHandle(handle)) return DosErr::InvalidHandle;
  if (uint16_t err = Settle(handle)) return err;
  if (FileOf(handle) && gHandles[handle].ThroughLink) return DosErr::AccessDenied;
  // The host's exact stamp is used when it still says what the DOS values
  // say; DOS values set on their own are taken as local time.
  int64_t secs = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(stamp.HostSecondsHigh)) << 32) |
                                      static_cast<uint32_t>(stamp.HostSecondsLow));
  uint16_t t, d;
  PackDosTime(secs, t, d);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  if (t == stamp.DosTime && d == stamp.DosDate && stamp.HostNanoseconds >= 0 &&
      stamp.HostNanoseconds < 1000000000) {
    times[1].tv_sec = static_cast<time_t>(secs);
    times[1].tv_nsec = stamp.HostNanoseconds;
  } else {
    struct tm tm = {};
    tm.tm_year = 80 + (stamp.DosDate >> 9);
    tm.tm_mon = ((stamp.DosDate >> 5) & 15) - 1;
    tm.tm_mday = stamp.DosDate & 31;
    tm.tm_hour = stamp.DosTime >> 11;
    tm.tm_min = (stamp.DosTime >> 5) & 63;
    tm.tm_sec = (stamp.DosTime & 31) * 2;
    tm.tm_isdst = -1;
    time_t v = mktime(&tm);
    if (v == static_cast<time_t>(-1)) return 1;  // DOS's invalid function
    times[1].tv_sec = v;
    times[1].tv_nsec = 0;
  }
  Changed(handle);
  NoteHandle(handle, true);
  if (futimens(handle, times) != 0) return ErrnoToDos(errno, DosErr::AccessDenied);
  return DosErr::None;
}

uint16_t PosixHost::DosDelete(StrRef path) {
  PosixCheckBreak();
  SettleAll();
  Target t = Resolve(path);
  if (uint16_t err = RemovableFile(t)) return err;
  if (unlink(t.Host().c_str()) != 0) return ErrnoToDos(errno, DosErr::AccessDenied);
  NoteRemoved(t.ParentHost, t.Found.Host);
  NoteDir(t.ParentHost);
  return DosErr::None;
}

uint16_t PosixHost::DosRename(StrRef oldPath, StrRef newPath) {
  PosixCheckBreak();
  SettleAll();
  Target from = Resolve(oldPath);
  Parsed np = ParsePath(newPath);
  if (from.Err) return from.Err;
  if (np.Err) return DosErr::NotSameDevice;
  if (from.IsRoot || !from.FinalValid || from.FinalWild || !from.Exists) return DosErr::FileNotFound;
  Target to = Resolve(newPath);
  if (to.Err) return to.Err;
  if (to.IsRoot || !to.FinalValid || to.FinalWild) return DosErr::PathNotFound;
  // DOS never replaces: the new name must be free (also of the file itself
  // under another case).
  if (to.Exists) return DosErr::AccessDenied;
  std::string src = from.Host();
  std::string newName = Cp437ToHost(to.FinalDos);
  std::string dst = JoinHost(to.ParentHost, newName);
  if (int err = MoveName(src, dst)) return ErrnoToDos(err, DosErr::AccessDenied);
  NoteRemoved(from.ParentHost, from.Found.Host);
  NoteCreated(to.ParentHost, newName);
  NoteDir(from.ParentHost);
  NoteDir(to.ParentHost);
  NoteMoved(src, dst);
  return DosErr::None;
}

uint16_t PosixHost::DosMakeDir(StrRef path) {
  PosixCheckBreak();
  SettleAll();
  Target t = Resolve(path);
  if (t.Err) return t.Err;
  if (t.IsRoot || t.Exists) return DosErr::AccessDenied;
  if (!t.FinalValid || t.FinalWild) return DosErr::PathNotFound;
  std::string name = Cp437ToHost(t.FinalDos);
  if (mkdir(JoinHost(t.ParentHost, name).c_str(), 0777) != 0)
    return ErrnoToDos(errno, DosErr::AccessDenied);
  NoteCreated(t.ParentHost, name);
  NoteDir(t.ParentHost);
  NoteDir(JoinHost(t.ParentHost, name));
  return DosErr::None;
}

uint16_t PosixHost::DosBarrier() {
  PosixCheckBreak();
  SettleAll();
  // A gathered write that failed is not stored; its handle still reports it.
  for (size_t h = 3; h < gHandles.size(); ++h)
    if (gHandles[h].Open && gHandles[h].GatherErr != DosErr::None) {
      Cause(gHandles[h].GatherCause);
      return DosErr::DiskWrite;
    }
  if (!gAnyChange) return DosErr::None;
  bool oneByOne = gNoFd;
  for (FileSystem& f : gFileSystems) {
    if (!f.Dirty || oneByOne) continue;
    if (syncfs(f.Fd) != 0) {
      if (errno != ENOSYS) {
        Cause(errno);
        return DosErr::WriteFault;
      }
      oneByOne = true;
    }
  }
  if (oneByOne)
    if (uint16_t err = SyncOneByOne()) return err;
  // The notes go once all is stored: a failed barrier leaves them to the next.
  for (FileSystem& f : gFileSystems) f.Dirty = false;
  gDirsChanged.clear();
  gFilesWritten.clear();
  gAnyChange = gNoFd = false;
  ++gEpoch;
  return DosErr::None;
}

int32_t PosixHost::DosFreeSpace(StrRef path) {
  PosixCheckBreak();
  SettleAll();
  Parsed p = ParsePath(path);
  if (p.Err) return -1;
  // The nearest existing directory on the way to the path decides.
  std::string dir = "/";
  std::vector<Comp> comps;
  PathComps(p, comps);
  // The walk goes through the directory cache (the current directory's
  // own components exist); the host is asked once, by statvfs.
  for (const Comp& c : comps) {
    if (c.IsHost) {
      dir = JoinHost(dir, c.Text);
      continue;
    }
    Entry e;
    bool missing;
    if (!LookUp(dir, c.Text, e, missing)) break;
    std::string next = JoinHost(dir, e.Host);
    if (!DirectoryExists(next)) break;
    dir = next;
  }
  struct statvfs vfs;
  if (statvfs(dir.c_str(), &vfs) != 0) return -1;
  unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > static_cast<unsigned long long>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(bytes);
}

uint16_t DosFullPath(StrRef path, Text<255>& full) {
  PosixCheckBreak();
  full.Clear();
  Parsed p = ParsePath(path);
  if (p.Err) return p.Err;
  // The current directory as DOS shows it (short names, aliases for what
  // DOS cannot hold), then the components as written: "." and ".."
  // resolved, a to z in upper case, everything else as it stands.
  std::vector<Comp> comps;
  if (!PathComps(p, comps, false)) return DosErr::PathNotFound;
  full.Assign("C:");
  std::string dir = "/";  // the host directory of the next host component
  for (const Comp& c : comps) {
    std::string dos;
    if (c.IsHost) {
      if (!DosNameOf(dir, std::string(c.Text), dos) && !HostToCp437(c.Text, dos)) dos = c.Text;
      dir = JoinHost(dir, c.Text);
    } else {
      dos = UpperAz(c.Text);
    }
    full.Append('\\');
    full.Append(StrRef(dos.data(), static_cast<uint16_t>(dos.size() > 255 ? 255 : dos.size())));
  }
  if (comps.empty() || p.TrailingSeparator) full.Append('\\');
  return DosErr::None;
}
