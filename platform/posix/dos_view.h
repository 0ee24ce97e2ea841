// Internals of the POSIX backend's DOS view of the host file system: the
// code page 437 mapping of names, the directory cache with its short
// aliases, and the resolution of DOS paths to host paths. Shared by the
// files, find and names sources; not for the programs' code.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace DosView {

// --- Code page 437 names (the table is in cp437.h) -------------------------
// Host (UTF-8) name to code page 437; false when some byte sequence is not
// UTF-8 of a code page 437 text character.
bool HostToCp437(std::string_view host, std::string& out);
std::string Cp437ToHost(std::string_view dos);
// Case folding for name comparison: a-z and the code page 437 letters that
// have both cases (ä/Ä, ö/Ö, ü/Ü, é/É, å/Å, æ/Æ, ç/Ç, ñ/Ñ).
std::string Fold(std::string_view dos);
uint8_t FoldByte(uint8_t b);

// --- Names ----------------------------------------------------------------
// A character DOS refuses in a path component given by a program.
bool ForbiddenInComponent(uint8_t b);
// True for a valid DOS 8.3 name (any case).
bool IsShortName(std::string_view dos);
// DOS wildcard match of the pattern against an 8.3 name, case ignored.
bool WildMatch(std::string_view pattern, std::string_view name);
bool HasWildcards(std::string_view s);
// Letters a to z in upper case, every other byte as it is.
std::string UpperAz(std::string_view s);

// --- Directory cache -----------------------------------------------------
struct Entry {
  std::string Host;  // the host's name
  std::string Dos;   // the name as DOS shows it (8.3, upper case)
};

// The entries of a host directory, sorted by their DOS names; false when
// the path is not a readable directory.
bool ListDirectory(const std::string& hostDir, std::vector<Entry>& out);
// Looks up a DOS component (trailing dots already removed) in a host
// directory: exact host name first, then DOS names and aliases, then host
// names ignoring case. dirMissing tells a missing directory from a missing
// entry.
bool LookUp(const std::string& hostDir, std::string_view dos, Entry& found, bool& dirMissing);
bool DirectoryExists(const std::string& hostDir);
// The DOS name of a host entry known by its exact host name.
bool DosNameOf(const std::string& hostDir, const std::string& hostName, std::string& dos);
// The layer's own changes, kept in the cache at once.
void NoteCreated(const std::string& hostDir, const std::string& hostName);
void NoteRemoved(const std::string& hostDir, const std::string& hostName);

// --- Paths ------------------------------------------------------------------
struct Comp {
  std::string Text;
  bool IsHost;  // a host name (from the current directory), not DOS text
};

struct Parsed {
  uint16_t Err = 0;                 // 15 for a drive other than C:
  bool Absolute = false;            // from the root, else from the cwd
  bool TrailingSeparator = false;
  std::vector<std::string> Tokens;  // components as written
};
Parsed ParsePath(StrRef path);
// The current directory as host components; false when it is gone.
bool CurrentDirComps(std::vector<std::string>& comps);
std::string JoinHost(const std::string& dir, const std::string& name);
// A component as a name: trailing dots cut ("OUTBOUND." is "OUTBOUND").
std::string CutTrailingDots(const std::string& token);
// The components a path names, from the root: for a relative path the
// current directory's host names first, then the tokens, "." dropped and
// ".." taking one back, trailing dots cut when cutDots is set. False when
// the current directory is gone (the tokens then count from the root).
bool PathComps(const Parsed& p, std::vector<Comp>& comps, bool cutDots = true);

// A path resolved to its parent directory and final component.
struct Target {
  uint16_t Err = 0;          // 3 path not found, 15 invalid drive
  std::string ParentHost;    // host directory holding the final component
  bool IsRoot = false;       // the path names the root directory itself
  std::string FinalDos;      // final component as written, trailing dots cut
  bool FinalValid = false;   // no character DOS forbids (wildcards allowed
                             // only where the caller asked for them)
  bool FinalWild = false;
  bool Exists = false;
  Entry Found;               // the final entry when Exists
  std::string Host() const;  // host path of the final entry (or its new name)
};
Target Resolve(StrRef path, bool allowWild = false);

// The DOS read-only attribute: the owner's write bit is clear.
bool IsReadOnly(const struct stat& st);
uint16_t ErrnoToDos(int err, uint16_t fallback);

// Packs a host time as DOS time and date (local time, 1980..2107).
void PackDosTime(int64_t seconds, uint16_t& dosTime, uint16_t& dosDate);

// Count of full reads of host directories (for tests and benchmarks).
uint64_t ScanCount();
void ForgetAll();
void SetWatching(bool on);

}  // namespace DosView
