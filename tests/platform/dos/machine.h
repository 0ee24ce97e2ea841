// The DOS machine of the tests: DOSBox run headless on a batch file in a
// folder mounted as drive C:, the programs put there, and the screen a
// program left behind as text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace dt {

// A DOS screen dump (80x25 cells of character and attribute) as rows of
// UTF-8 text, drawn as the native program draws its final screen.
std::vector<std::string> ScreenRows(const std::string& cells);

// The DOS machine's parts: KOPPEL.EXE (empty when it is not built) and the
// test programs.
std::filesystem::path KoppelExe();
std::filesystem::path DosTool();
// BRKPROBE.EXE, the breaks of KOPPEL.EXE's DOS backend seen from inside.
std::filesystem::path BreakProbe();

// Batch lines that write the errorlevel of the program run before them
// into file (a DOS path), as decimal digits.
std::vector<std::string> ErrorlevelTo(const std::string& file);

// Runs a batch file of dir under DOSBox (as an unprivileged user when the
// tests run as root, dir then handed to that user). 77: no DOSBox;
// otherwise the status of tools/dosbox-run.sh.
// With killOn (a file of dir), DOSBox is killed by SIGKILL as soon as that
// file appears: 0 then.
int RunDosBox(const std::filesystem::path& dir, const std::string& batch, int seconds,
              const std::string& killOn = "");
// True when the tests must run here (CI=true): a missing DOSBox fails.
bool Required();

// DOSBox started on a batch file of dir as RunDosBox starts it, left to
// run while the test watches dir, and cut off when the test chooses: a
// reset, which loses what DOSBox held of what DOS was told was written.
class DosBoxRun {
 public:
  DosBoxRun(const std::filesystem::path& dir, const std::string& batch, int seconds);
  bool Ended() { return script_.Ended(); }
  // SIGKILL to DOSBox's own process, found among the run's descendants
  // (never by its name: other tests run DOSBox at the same time). False
  // while DOSBox is not started yet or is gone.
  bool Kill();
  // RunDosBox's status; 137 after Kill.
  int Wait();

 private:
  kt::Process script_;
  int seconds_;
};

// A DOS machine of a test's own for a batch of small program runs: a short
// temporary folder mounted as C:, with the test programs in C:\BIN and the
// results in C:\OUT.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  // Puts a program into C:\BIN.
  void Install(const std::filesystem::path& program);
  // The host path of rel (components separated by "/") on drive C:, for
  // files a test lays out there.
  std::filesystem::path Host(const std::string& rel) const { return root_ / rel; }
  // Runs the lines as a batch file. 0: ran to its end; 77: no DOSBox;
  // otherwise a failure.
  int Run(const std::vector<std::string>& lines);
  // Runs the lines and kills DOSBox, as a power cut ends the machine, as
  // soon as the file mark (relative to C:, "/" between components)
  // appears. 0: killed then; 77: no DOSBox; otherwise a failure.
  int RunUntilKilled(const std::vector<std::string>& lines, const std::string& mark);
  // A file of C:\OUT; empty when it is not there.
  std::string Read(const std::string& name) const;
  // DOSBox's console output of a failed start.
  std::string Log() const;

 private:
  std::filesystem::path root_;
};

}  // namespace dt

// Runs a batch on a Machine or leaves the test: skipped where DOSBox is
// missing, failed under CI, failed when the batch did not run to its end.
#define RUN_MACHINE(m, ...)                                                         \
  do {                                                                              \
    int rc_ = (m).Run(__VA_ARGS__);                                                 \
    if (rc_ == 77) {                                                                \
      if (!dt::Required()) GTEST_SKIP() << "DOSBox is not installed";               \
      FAIL() << "DOSBox is not installed, and under CI the DOS tests must run";     \
    }                                                                               \
    ASSERT_EQ(rc_, 0) << "DOSBox did not run the batch to its end: " << (m).Log();  \
  } while (0)
