// A shell command's output, for tests of what the system's own tools make
// of the project's files.
#pragma once

#include <cstdio>
#include <string>

namespace kt {

// One word for sh, whatever it holds (blanks, quotes).
inline std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Standard output of command run by sh; status as pclose gives it, -1
// where it could not start.
inline std::string Shell(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = pclose(p);
  return out;
}

}  // namespace kt
