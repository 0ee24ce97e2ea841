// The CPU a fatal error's 30-second pause takes: koppel is run on a tree
// that ends in error 93 (no box file), with standard input a pipe that
// stays open and no key typed, and the time it took and the CPU it used
// are printed. Usage:
//   pause_bench [--fake-clock] [KOPPEL]
// With --fake-clock the run has KOPPEL_FAKE_TIME set, whose clock moves on
// while the program waits, so that the pause ends as well (the tests' build
// of koppel, which alone reads it). KOPPEL: another koppel binary (an
// earlier build, see bench/baseline.sh) in place of this build's.
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  bool fake = false;
  std::string binary;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--fake-clock") fake = true;
    else binary = argv[i];
  }
  if (binary.empty()) binary = fake ? KOPPEL_TEST_BINARY : KOPPEL_BINARY;
  char tmpl[] = "/tmp/KPXXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path root = tmpl;
  // A command file and nothing else: the run ends with "Keine .BFG-Datei".
  Write(root / "XP" / "FIDO.CFG", "LogNew=0471.TMP\r\nCalled=2:2437/305\r\n");

  int in[2];
  if (pipe(in) != 0) return 1;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (fake) setenv("KOPPEL_FAKE_TIME", "2024-06-01 12:00:00", 1);
    if (chdir((root / "XP").c_str()) != 0) _exit(126);
    execl(binary.c_str(), binary.c_str(), "FIDO.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  int status = 0;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(in[1]);
  fs::remove_all(root);
  double cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec +
               use.ru_stime.tv_usec / 1e6;
  std::printf("fatal error's pause, no key typed%s: exit code %d\n", fake ? ", fake clock" : "",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("  wall %7.2f s, CPU %7.3f s (%.2f %% of one CPU)\n", wall, cpu,
              wall > 0 ? 100 * cpu / wall : 0.0);
  return 0;
}
