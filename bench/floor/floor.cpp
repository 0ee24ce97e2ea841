// The floor: the least a crash-safe copier must do for a netcall's file
// work, set beside koppel by netcall_bench. It does the same copies with
// the same steps that keep a cut-short run mendable (a journal record per
// copy, an exclusively created temporary, its stamp, its rename without
// replacing, the barriers in the same places) and nothing else: no
// screen, no configuration, no search for names, no sorting, no recovery
// of a dead run (a journal left over makes it refuse to start).
//
//   floor LIST
//
// LIST, one entry a line, fields split by tabs, in the order of the work:
//   journal PATH     the journal (created, removed at the end)
//   log PATH         the log, appended to
//   flow PATH        the flow file the sends' lines are appended to
//   send SOURCE DIR  a copy into DIR under the source's name
//   phase            the end of a phase of moves: its last batch is flushed
//   move SOURCE DIR [KEEP]
//                    a move into DIR; with KEEP the source is not deleted
//                    but renamed into the folder KEEP (a receipt)
// Sends come first; they are placed together behind two barriers. Moves
// go in batches of at most 512 files or 16 MB: copies staged, barrier,
// renames, barrier, the sources' deletions (on the disk by the next
// barrier, which lets the batch after next reuse the batch's records).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int MaxBatch = 512;
constexpr long MaxBatchBytes = 16L * 1024 * 1024;
constexpr size_t Block = 64 * 1024;

enum Kind : uint8_t { Send, Move, Phase };

struct Op {
  Kind What;
  char* Source;
  char* Dir;
  char* Keep;  // receipts folder, or null
  char Temp[512];
  long Size;
};

Op* Ops = nullptr;
int OpCount = 0;
const char* JournalPath = nullptr;
const char* LogPath = nullptr;
const char* FlowPath = nullptr;

int JournalFd = -1;
int LogFd = -1;
int BarrierFd = -1;
unsigned TempNumber = 0;
char Buffer[Block];

[[noreturn]] void Fail(const char* what, const char* path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path ? path : "", strerror(errno));
  exit(1);
}

// The journal's record of a copy: enough for a later run to remove the
// temporary or finish its move.
struct Record {
  char Magic[4];
  uint32_t Slot;
  uint8_t Kind;
  uint8_t Pad[3];
  uint32_t Size;
  char Source[160];
  char Temp[168];
  char Target[168];
};
static_assert(sizeof(Record) == 512, "one record a sector");

void Put(char* to, size_t cap, const char* from) {
  size_t n = strlen(from);
  if (n >= cap) {
    errno = ENAMETOOLONG;
    Fail("path too long for a record:", from);
  }
  memcpy(to, from, n);
}

const char* NameOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void Barrier() {
  if (syncfs(BarrierFd) != 0) Fail("syncfs", JournalPath);
}

// A folder a copy goes to is made when first used.
void MakeDir(const char* dir) {
  static const char* made[32];
  static int count = 0;
  for (int i = 0; i < count; ++i)
    if (made[i] == dir || strcmp(made[i], dir) == 0) return;
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) Fail("mkdir", dir);
  if (count < 32) made[count++] = dir;
}

void LogLine(const Op& op) {
  char line[4200];
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  int n = op.What == Send
              ? snprintf(line, sizeof line, "* %02d:%02d:%02d  Sent %s; %ldb\r\n", t.tm_hour, t.tm_min,
                         t.tm_sec, NameOf(op.Source), op.Size)
              : snprintf(line, sizeof line, "+ %02d:%02d:%02d  Moved %s -> %s\r\n", t.tm_hour,
                         t.tm_min, t.tm_sec, op.Source, op.Dir);
  if (write(LogFd, line, static_cast<size_t>(n)) != n) Fail("write", LogPath);
}

// The copy under its temporary, recorded first; it takes its name later.
void Stage(Op& op, uint32_t slot) {
  int src = open(op.Source, O_RDONLY | O_CLOEXEC);
  if (src < 0) Fail("open", op.Source);
  struct stat st;
  if (fstat(src, &st) != 0) Fail("fstat", op.Source);
  op.Size = static_cast<long>(st.st_size);
  MakeDir(op.Dir);

  // The temporary's name is taken by its exclusive create; its record
  // names it before it is there.
  int dst = -1;
  for (int attempt = 0; dst < 0; ++attempt) {
    snprintf(op.Temp, sizeof op.Temp, "%s/~KP%05X.$$$", op.Dir, TempNumber);
    TempNumber = (TempNumber + 1) & 0xFFFFF;
    Record r;
    memset(&r, 0, sizeof r);
    memcpy(r.Magic, "FLR1", 4);
    r.Slot = slot;
    r.Kind = op.What;
    r.Size = static_cast<uint32_t>(st.st_size);
    Put(r.Source, sizeof r.Source, op.Source);
    Put(r.Temp, sizeof r.Temp, op.Temp);
    Put(r.Target, sizeof r.Target, op.Dir);
    if (pwrite(JournalFd, &r, sizeof r, static_cast<off_t>(slot) * 512) != sizeof r)
      Fail("pwrite", JournalPath);
    dst = open(op.Temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (dst < 0 && (errno != EEXIST || attempt >= 64)) Fail("create", op.Temp);
  }

  off_t done = 0;
  while (done < st.st_size) {
    ssize_t n = read(src, Buffer, Block);
    if (n < 0) Fail("read", op.Source);
    if (n == 0) break;
    for (ssize_t w = 0; w < n;) {
      ssize_t k = write(dst, Buffer + w, static_cast<size_t>(n - w));
      if (k <= 0) Fail("write", op.Temp);
      w += k;
    }
    done += n;
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (futimens(dst, times) != 0) Fail("futimens", op.Temp);
  if (close(dst) != 0) Fail("close", op.Temp);
  close(src);
  LogLine(op);
}

void Place(const Op& op, char* target, size_t cap) {
  snprintf(target, cap, "%s/%s", op.Dir, NameOf(op.Source));
  if (renameat2(AT_FDCWD, op.Temp, AT_FDCWD, target, RENAME_NOREPLACE) != 0) Fail("rename to", target);
}

void Dispose(const Op& op) {
  if (op.Keep == nullptr) {
    if (unlink(op.Source) != 0) Fail("unlink", op.Source);
    return;
  }
  char receipt[4200];
  snprintf(receipt, sizeof receipt, "%s/%s", op.Keep, NameOf(op.Source));
  if (renameat2(AT_FDCWD, op.Source, AT_FDCWD, receipt, RENAME_NOREPLACE) != 0)
    Fail("rename to", receipt);
}

void SendAll(int first, int end) {
  if (first == end) return;
  for (int i = first; i < end; ++i) Stage(Ops[i], static_cast<uint32_t>(i - first));
  Barrier();
  int flow = open(FlowPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (flow < 0) Fail("open", FlowPath);
  char target[4200], line[4300];
  for (int i = first; i < end; ++i) {
    Place(Ops[i], target, sizeof target);
    int n = snprintf(line, sizeof line, "^%s\r\n", target);
    if (write(flow, line, static_cast<size_t>(n)) != n) Fail("write", FlowPath);
  }
  if (close(flow) != 0) Fail("close", FlowPath);
  Barrier();
}

// The moves' records take turns in two regions after the sends': a
// region is written over only after the next batch's first barrier has
// put the deletions of its batch on the disk.
uint32_t MovesBase = 0;
int Region = 0;

void FlushBatch(int first, int end) {
  if (first == end) return;
  Barrier();
  char target[4200];
  for (int i = first; i < end; ++i) Place(Ops[i], target, sizeof target);
  Barrier();
  for (int i = first; i < end; ++i) Dispose(Ops[i]);
  Region ^= 1;
}

void MoveAll(int first, int end) {
  int batch = first;
  long bytes = 0;
  for (int i = first; i < end; ++i) {
    if (Ops[i].What == Phase || i - batch >= MaxBatch || bytes >= MaxBatchBytes) {
      FlushBatch(batch, i);
      batch = Ops[i].What == Phase ? i + 1 : i;
      bytes = 0;
      if (Ops[i].What == Phase) continue;
    }
    if (Ops[i].Keep != nullptr) MakeDir(Ops[i].Keep);
    Stage(Ops[i], MovesBase + static_cast<uint32_t>(Region * MaxBatch + (i - batch)));
    bytes += Ops[i].Size;
  }
  FlushBatch(batch, end);
}

char* ReadList(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) Fail("fstat", path);
  char* text = static_cast<char*>(malloc(static_cast<size_t>(st.st_size) + 1));
  ssize_t got = 0;
  while (got < st.st_size) {
    ssize_t n = read(fd, text + got, static_cast<size_t>(st.st_size - got));
    if (n <= 0) Fail("read", path);
    got += n;
  }
  text[got] = '\0';
  close(fd);
  return text;
}

void ParseList(char* text) {
  int lines = 1;
  for (char* p = text; *p; ++p) lines += *p == '\n';
  Ops = static_cast<Op*>(calloc(static_cast<size_t>(lines), sizeof(Op)));
  for (char* line = text; line != nullptr;) {
    char* next = strchr(line, '\n');
    if (next) *next++ = '\0';
    if (*line == '\0') {
      line = next;
      continue;
    }
    char* field[4] = {};
    int n = 0;
    for (char* f = line; f && n < 4; ++n) {
      field[n] = f;
      f = strchr(f, '\t');
      if (f) *f++ = '\0';
    }
    if (strcmp(field[0], "journal") == 0 && n == 2) JournalPath = field[1];
    else if (strcmp(field[0], "log") == 0 && n == 2) LogPath = field[1];
    else if (strcmp(field[0], "flow") == 0 && n == 2) FlowPath = field[1];
    else if (strcmp(field[0], "phase") == 0 && n == 1) Ops[OpCount++].What = Phase;
    else if ((strcmp(field[0], "send") == 0 && n == 3) ||
             (strcmp(field[0], "move") == 0 && (n == 3 || n == 4))) {
      Op& op = Ops[OpCount++];
      op.What = field[0][0] == 's' ? Send : Move;
      op.Source = field[1];
      op.Dir = field[2];
      op.Keep = n == 4 ? field[3] : nullptr;
    } else {
      fprintf(stderr, "floor: not understood: %s\n", line);
      exit(2);
    }
    line = next;
  }
  if (!JournalPath || !LogPath || (!FlowPath && OpCount > 0 && Ops[0].What == Send)) {
    fprintf(stderr, "floor: the list names no journal, log or flow file\n");
    exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor LIST\n");
    return 2;
  }
  ParseList(ReadList(argv[1]));

  JournalFd = open(JournalPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (JournalFd < 0) Fail("create", JournalPath);
  char dir[4096];
  snprintf(dir, sizeof dir, "%s", JournalPath);
  char* slash = strrchr(dir, '/');
  if (slash) *slash = '\0';
  BarrierFd = open(slash ? (dir[0] ? dir : "/") : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (BarrierFd < 0) Fail("open", dir);
  LogFd = open(LogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (LogFd < 0) Fail("open", LogPath);
  TempNumber = (static_cast<unsigned>(getpid()) << 8) & 0xFFFFF;

  int sends = 0;
  while (sends < OpCount && Ops[sends].What == Send) ++sends;
  for (int i = sends; i < OpCount; ++i)
    if (Ops[i].What == Send) {
      fprintf(stderr, "floor: sends come before the moves\n");
      return 2;
    }
  SendAll(0, sends);
  MovesBase = static_cast<uint32_t>(sends);
  MoveAll(sends, OpCount);

  // The deletions on the disk before the journal goes, and its removal
  // (the commit) before the end.
  Barrier();
  if (unlink(JournalPath) != 0) Fail("unlink", JournalPath);
  Barrier();
  close(JournalFd);
  close(LogFd);
  close(BarrierFd);
  return 0;
}
