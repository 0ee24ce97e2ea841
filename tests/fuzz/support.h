// What the fuzz targets share: a scratch directory that is the current
// directory of the whole process, inputs cut into named files, and a trap
// for the end of a run.
//
// The programs end a run through Halt, RunError or FatalError, all of which
// run the exit chain before the process ends. RunTrapped puts an exit
// procedure of its own first in the chain that jumps back into RunTrapped,
// so the fuzzer lives on; the frames it skips are the programs' own code,
// whose locals need no destructors. Files the run left open (DOS closes
// them at the end of a process) are closed then, and the next input starts
// with the screen and keys reset.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"
#include "platform/posix/host_fs.h"
#include "platform/posix/host_screen.h"
#include "platform/runtime.h"

namespace fz {

// Fails the input: libFuzzer keeps it as a crash.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s [%.*s]\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}
#define FUZZ_CHECK(cond, detail) \
  do {                           \
    if (!(cond)) ::fz::Fail(#cond, detail); \
  } while (0)

inline void RemoveTree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string p = path + "/" + name;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        chmod(p.c_str(), 0700);
        RemoveTree(p);
        rmdir(p.c_str());
      } else {
        unlink(p.c_str());
      }
    }
    closedir(d);
  }
}

// A fresh directory in /tmp, current from now on and removed when the
// process ends normally. Short, as the programs hold paths to 79
// characters (and below $TMPDIR it might not be). Called from LLVMFuzzerInitialize with its arguments: the
// paths libFuzzer is given (corpus directories, files, the artifact prefix)
// are made absolute first, so that they still name what they named.
inline void EnterScratchDir(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) std::abort();
  const std::string here = std::string(cwd) + "/";
  static const char* const pathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                          "-merge_control_file=", "-features_dir=", "-seed_inputs="};
  bool artifactPrefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    if (i > 0 && !a.empty() && a[0] != '-' && a[0] != '/') a = here + a;
    for (const char* flag : pathFlags) {
      const std::string f = flag;
      if (a.compare(0, f.size(), f) != 0) continue;
      if (f == "-artifact_prefix=") artifactPrefix = true;
      if (a.size() > f.size() && a[f.size()] != '/') a = f + here + a.substr(f.size());
    }
    args.push_back(a);
  }
  if (!artifactPrefix) args.push_back("-artifact_prefix=" + here);
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();

  static std::string root;
  std::string tmpl = "/tmp/kfXXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
    std::perror("fuzz scratch directory");
    std::abort();
  }
  root = tmpl;
  atexit([] {
    RemoveTree(root);
    rmdir(root.c_str());
  });
}

// Empties the current directory and makes the backend forget what it knew.
inline void ClearScratchDir() {
  RemoveTree(".");
  HostFs::ForgetDirectories();
}

inline bool WriteHostFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

inline bool ReadHostFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// Host names in a directory, "." and ".." left out.
inline std::vector<std::string> HostNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// An input as files: the text before the first line "==NAME" is the head,
// each "==NAME" line starts the file NAME, which runs to the next such line.
// Names that would leave the directory, and more than maxFiles files, are
// dropped.
struct NamedPart {
  std::string Name;
  std::string_view Bytes;
};
inline std::string_view SplitFiles(std::string_view data, std::vector<NamedPart>& files,
                                   size_t maxFiles) {
  files.clear();
  auto lineStart = [&](size_t at) { return at == 0 || data[at - 1] == '\n'; };
  size_t at = 0;
  while (at < data.size() && !(lineStart(at) && data.compare(at, 2, "==") == 0)) {
    size_t nl = data.find('\n', at);
    at = nl == std::string_view::npos ? data.size() : nl + 1;
  }
  std::string_view head = data.substr(0, at);
  while (at < data.size()) {
    size_t nl = data.find('\n', at);
    size_t nameEnd = nl == std::string_view::npos ? data.size() : nl;
    std::string name(data.substr(at + 2, nameEnd - at - 2));
    if (!name.empty() && name.back() == '\r') name.pop_back();
    size_t start = nl == std::string_view::npos ? data.size() : nl + 1;
    size_t end = start;
    while (end < data.size() && !(lineStart(end) && data.compare(end, 2, "==") == 0)) {
      size_t next = data.find('\n', end);
      end = next == std::string_view::npos ? data.size() : next + 1;
    }
    bool usable = !name.empty() && name != "." && name != ".." && name.size() <= 64 &&
                  name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
    if (usable && files.size() < maxFiles) files.push_back({name, data.substr(start, end - start)});
    at = end;
  }
  return head;
}

inline jmp_buf& TrapBuffer() {
  static jmp_buf buffer;
  return buffer;
}

inline void JumpBack() { longjmp(TrapBuffer(), 1); }

// Closes the handles a trapped run left open, as DOS does at a program's end.
inline void CloseLeftOpenFiles() {
  for (FileHandle h = 3; h < 1024; ++h) DosClose(h);
}

// A fresh screen with one key waiting (a fatal error's pause ends at it),
// then the run. False when the run ended (the exit code is ExitCode()).
template <typename Body>
bool RunTrapped(Body&& body) {
  HostScreenReset();
  HostInjectKeys("\r");
  HostKeysAtEnd(true);
  ClearErrorAddress();
  SetExitProcedure(JumpBack);
  if (setjmp(TrapBuffer()) != 0) {
    CloseLeftOpenFiles();
    return false;
  }
  body();
  SetExitProcedure(nullptr);
  return true;
}

}  // namespace fz
