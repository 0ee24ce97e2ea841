// DOS paths on the POSIX host (paths.cpp): parsed into components and
// resolved through the directory cache to host paths. Not for the
// programs' code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/dir_cache.h"
#include "platform/text.h"

namespace DosView {

// A component: a view into the path given or into the current directory's
// components, valid during the DOS call.
struct Comp {
  std::string_view Text;
  bool IsHost;  // a host name (from the current directory), not DOS text
};

struct Parsed {
  uint16_t Err = 0;                 // 15 for a drive other than C:
  bool Absolute = false;            // from the root, else from the cwd
  bool TrailingSeparator = false;
  std::vector<std::string_view> Tokens;  // components as written
};
Parsed ParsePath(StrRef path);
std::string JoinHost(const std::string& dir, std::string_view name);
// A component as a name: trailing dots cut ("OUTBOUND." is "OUTBOUND").
std::string_view CutTrailingDots(std::string_view token);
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

}  // namespace DosView
