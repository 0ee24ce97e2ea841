// Differential runs: one CrossPoint tree run by the native koppel and a copy
// of it, under the same DOS paths, run by KOPPEL.EXE inside DOSBox; then
// what each left behind, side by side.
//
// A DOS machine is a short temporary folder mounted as drive C:. The trees
// live at /tmp/KPxxxxxx and are named C:\TMP\KPxxxxxx\... by the native
// program; their copies go to <machine>/TMP/KPxxxxxx, where the same DOS
// paths name them inside DOSBox. The programs lie in C:\BIN, the results
// of each run in C:\OUT.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "support/netcall.h"

namespace dt {

// How a run ends; it decides what the cursor-shape bytes hold afterwards.
enum class Ending { Normal, Syntax, Fatal, RunTimeError };

struct Scenario {
  std::string Name;
  // Changes to the standard setup before it is laid out, and to the tree
  // after; either may be empty.
  std::function<void(kt::Tree&, kt::Setup&)> Prepare;
  std::function<void(kt::Tree&)> After;
  // Run on the tree's root and on its copy's, once the copy is taken: for
  // entries a copy would not keep as they are (a sparse file of 2 GiB).
  std::function<void(const std::filesystem::path& root)> OnBoth;
  // A tree deep in the file system: its folder below the temporary one
  // (kt::Tree's below).
  std::string Below;
  std::vector<std::string> Args = {"FIDO.CFG"};
  std::optional<std::string> KoppelTest;
  std::optional<std::string> Nordik;
  int Keys = 1;  // Enter keys typed before the run, at most 127
  // DOSTOOL KEYS words typed before the DOS run in place of the Enter keys
  // (the native run still gets Keys of them), for keys only DOS has; the
  // keys taken are then the test's to check (DosState::KeysLeft).
  std::string DosKeys;
  uint8_t ShapeBefore[2] = {0x0B, 0x0C};  // 0040:0060 and 0040:0061
  Ending End = Ending::Normal;
  // Masks the run-time error's address in the exit handler's box: the
  // native and the DOS code locations cannot agree.
  bool MaskErrorAddress = false;
};

// A file or directory of a tree after the run.
struct Entry {
  std::string Name;  // as on the host, relative to the tree's top folder
  bool Directory = false;
  // A file's bytes; for a file of 2 GiB or more only its size, for what is
  // neither file nor directory its kind, as "<...>".
  std::string Bytes;
};

// What one side of a run left behind.
struct Result {
  bool Ran = false;
  int ExitCode = -1;
  std::vector<std::string> Screen;    // 25 rows, UTF-8, trailing blanks cut
  std::map<std::string, Entry> Tree;  // by upper-case relative path
  int KeysRead = -1;                  // keys the program took
};

// What only the DOS side can show.
struct DosState {
  int Shape[2] = {-1, -1};
  int CursorColumn = -1, CursorRow = -1;  // BIOS page 0, 0-based
  int KeysLeft = -1;
  std::string KeysStored;  // the tool's report on putting the keys in
  std::string Cells;       // the final screen: character and attribute a cell
  // DOSTOOL's VECS line before and after the run: KOPPEL.EXE takes the
  // break and critical-error vectors, and DOS must have put them back.
  std::string VectorsBefore, VectorsAfter;
};

class Differential {
 public:
  explicit Differential(std::vector<Scenario> scenarios);
  ~Differential();
  Differential(const Differential&) = delete;
  Differential& operator=(const Differential&) = delete;

  enum Outcome { Ran, NotHere, Failed };
  // Runs every scenario natively, then all of them in one DOSBox start
  // (a new start goes on after a scenario that does not finish).
  // NotHere: DOSBox or KOPPEL.EXE is missing outside CI (Why() says which).
  Outcome Run();
  const std::string& Why() const { return why_; }

  // Compares scenario i's two sides; reports every difference.
  void Compare(size_t i) const;
  void CompareAll() const;

  const Result& Native(size_t i) const { return native_[i]; }
  const Result& Dos(size_t i) const { return dos_[i]; }
  const DosState& State(size_t i) const { return state_[i]; }
  const kt::Tree& TreeOf(size_t i) const { return *trees_[i]; }
  // How long the DOSBox starts took, in seconds.
  double DosSeconds() const { return dosSeconds_; }

 private:
  void RunNative(size_t i);
  // The batch file for the scenarios from first on.
  std::string Batch(size_t first) const;
  void ReadDos(size_t i);

  std::vector<Scenario> scenarios_;
  std::vector<std::unique_ptr<kt::Tree>> trees_;
  std::filesystem::path machine_;
  std::vector<Result> native_, dos_;
  std::vector<DosState> state_;
  std::vector<std::string> hung_;  // why a scenario's DOS run did not finish
  std::string why_;
  double dosSeconds_ = 0;
};

// Every file and directory under root, by upper-case relative path; links
// are not followed.
std::map<std::string, Entry> ReadTree(const std::filesystem::path& root);
// A netcall log line with its clock readings masked: the time of day, the
// header's date, a transfer's seconds and rate.
std::string MaskLogLine(const std::string& line);
}  // namespace dt

// Runs a Differential or leaves the test: skipped where DOS cannot run,
// failed under CI.
#define RUN_DIFFERENTIAL(d)                         \
  switch ((d).Run()) {                              \
    case dt::Differential::NotHere:                 \
      GTEST_SKIP() << (d).Why();                    \
    case dt::Differential::Failed:                  \
      return;                                       \
    case dt::Differential::Ran:                     \
      break;                                        \
  }
