// End-to-end harness: a CrossPoint directory and McMail's directories in a
// short temporary folder, laid out the way CrossPoint really writes them,
// and a run of the real koppel binary in it.
//
// Texts: configuration lines and log lines are code page 437 bytes (write
// such literals "..."_cp437); the screen that reaches standard output is
// UTF-8 (compare with U8(u8"...") or Utf8("..."_cp437)).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt {

// UTF-8 text of a u8 literal as a std::string.
std::string U8(std::u8string_view s);
// Code page 437 bytes to UTF-8 (and back; characters outside it become '?').
std::string Utf8(std::string_view cp437);
std::string Cp437(std::string_view utf8);

// A configuration file as a list of lines (CP437, written with CR LF).
struct ConfigFile {
  std::vector<std::string> Lines;
  // The value of the first line starting with key (case ignored), or none.
  std::optional<std::string> Get(std::string_view key) const;
  // Replaces the value of the first line starting with key, else appends.
  ConfigFile& Set(std::string_view key, std::string_view value);
  // Removes every line starting with key (case ignored).
  ConfigFile& Remove(std::string_view key);
  ConfigFile& Add(std::string_view line);
  std::string Bytes() const;  // lines joined with CR LF, the last one too
};

// What to lay out. The constructor fills in the standard netcall of a point
// of 2:2437/305 with one Fido box; tests change what they need. Inside a
// TEST body write kt::Setup (gtest's Test has a member named Setup).
struct Setup {
  explicit Setup(const class Tree& tree);
  std::string CommandName = "FIDO.CFG";  // in the CrossPoint directory
  ConfigFile Command;                    // the netcall command file
  std::vector<std::pair<std::string, ConfigFile>> Boxes;  // "24370305.BFG", lines
  ConfigFile Xpoint2;                    // XPOINT2.CFG
  std::optional<ConfigFile> Ini;         // KOPPEL.INI; none: not written
};

struct RunOptions {
  std::vector<std::string> Args = {"FIDO.CFG"};
  // Both are always set or unset explicitly; none means unset.
  std::optional<std::string> KoppelTest;
  std::optional<std::string> Nordik;
  std::vector<std::pair<std::string, std::string>> ExtraEnv;
  // Keys typed: bytes on standard input, all there from the start. The
  // default ends a fatal error's 30-second pause at once.
  std::string Stdin = "\r";
  // Safety net only (a run that waits for a key nobody typed).
  int TimeoutSeconds = 90;
  // A program koppel runs under (strace and its arguments), in front of it.
  std::vector<std::string> Wrapper;
  // The tests' build of koppel; KOPPEL_INSTALLED_BINARY for the installed one.
  std::string Binary = KOPPEL_BINARY;
};

// A koppel run's environment: the test's own, without the variables that
// a test sets for its run alone, and its arguments.
std::vector<std::string> ChildEnvironment(const RunOptions& options);
std::vector<std::string> ChildArguments(const RunOptions& options);
// LC_ALL=, LC_CTYPE= or LANG=: a run sees only those a test sets, and
// LC_ALL=C.UTF-8 where it sets none.
bool IsLocaleVariable(std::string_view entry);
bool SetsLocale(const RunOptions& options);

struct RunResult {
  int ExitCode = -1;        // -1 when killed by a signal or timed out
  int Signal = 0;           // the signal that ended the run, if one did
  bool TimedOut = false;
  std::string Screen;       // standard output: the final screen, UTF-8
  // The run's summary, which follows the final screen on a standard output
  // not drawn on, split off Screen by the run (SplitOffSummary).
  std::vector<std::string> Summary;
  std::string Stderr;
  std::vector<std::string> ScreenLines() const;  // Screen split at '\n'
  // The screen with every line's trailing blanks removed, joined by '\n'.
  std::string TrimmedScreen() const;
};

// The temporary tree:
//   <root>/XP        CrossPoint's directory, the current directory of a run
//   <root>/XP/FILES  InPath     <root>/XP/SPOOL  MailPath
//   <root>/MCM/OUT   McMail's outbound    <root>/MCM/IN  inbound
//   <root>/MCM/SEMA  semaphore directory
// The root is /tmp/KP followed by six upper-case letters or digits, so DOS
// paths ("C:\TMP\KP....") name the host paths exactly; or, for a tree deep
// in the file system, a folder below that (the top), below being its path
// there ("DEEPER01/DEEPDIR.1", upper case). The top is removed at the end.
class Tree {
 public:
  explicit Tree(std::string_view below = {});
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  const std::filesystem::path& Top() const { return top_; }
  // rel is relative to the root, '/' between components ("XP/FIDO.CFG").
  std::filesystem::path Host(std::string_view rel) const;
  // The DOS form of Host(rel): "C:\TMP\KPAB12CD\XP\FIDO.CFG".
  std::string Dos(std::string_view rel) const;

  // Writes every file of setup (and makes the directories of the tree).
  void LayOut(const Setup& setup);
  // The standard setup laid out.
  void LayOutStandard();

  void WriteFile(std::string_view rel, std::string_view bytes) const;
  void MakeDir(std::string_view rel) const;
  // Case-insensitive lookups, as the DOS view of the host matches names.
  std::optional<std::filesystem::path> Find(std::string_view rel) const;
  bool Exists(std::string_view rel) const { return Find(rel).has_value(); }
  bool IsDir(std::string_view rel) const;
  std::string ReadFile(std::string_view rel) const;  // "" when missing
  // Names (as on the host) in a directory, sorted.
  std::vector<std::string> List(std::string_view rel) const;

  // Runs koppel with the CrossPoint directory as current directory.
  RunResult Run(const RunOptions& options = {}) const;

  // The netcall log's lines (CP437, without line ends); name relative to
  // the CrossPoint directory, by default the LogNew= of the last LayOut.
  std::vector<std::string> LogLines(std::string_view name = {}) const;
  bool LogExists(std::string_view name = {}) const;
  std::string LogName() const { return logName_; }

 private:
  std::filesystem::path top_, root_;
  std::string logName_ = "0471.TMP";
};

// The summary's three lines at the end of Screen moved to Summary, with
// the blank line that parts them from a final screen's text.
void SplitOffSummary(RunResult& result);

// Splits CR LF (or LF) separated bytes into lines.
std::vector<std::string> SplitLines(std::string_view bytes);

// Patterns for the time and date texts in log lines: "HH:MM:SS", "DD.MM.YYYY".
bool IsTimeText(std::string_view s);
bool IsDateText(std::string_view s);
// The line with the time text at offset replaced by "HH:MM:SS" (when it is one).
std::string MaskTime(std::string_view line, size_t offset = 2);

}  // namespace kt
