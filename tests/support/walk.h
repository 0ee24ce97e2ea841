// What the walks over every point of a netcall share: how a run ended and
// what the netcalls after it did, as texts for a failure's message.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/netcall.h"

namespace kt {

// A safety net: the sample makes a few hundred file-changing calls.
constexpr int MaxWalkPoints = 3000;
// Fewer points would mean the plan did not reach the run's calls.
constexpr int FewestWalkPoints = 100;

inline std::string Joined(const std::vector<std::string>& v, const char* between) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : between) + x;
  return s;
}

inline std::string Ending(const RunResult& r) {
  if (r.TimedOut) return "did not end";
  if (r.Signal) return "ended by signal " + std::to_string(r.Signal);
  return "ended with code " + std::to_string(r.ExitCode);
}

// The netcalls that settle a run must end with one 0; else the problem.
inline void CheckSettled(const std::vector<int>& codes, std::vector<std::string>& problems) {
  if (codes == std::vector<int>{0}) return;
  std::ostringstream s;
  for (int c : codes) s << " " << c;
  problems.push_back("the netcalls after it ended with" + s.str());
}

}  // namespace kt
