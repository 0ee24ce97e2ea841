// The README read as the tests of its recipes read it: a section by its
// heading, and a block of it as printed.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace readme {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The lines from heading to the next heading of its level or a higher one.
inline std::string Section(const std::string& heading) {
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  std::string text;
  bool in = false;
  for (const std::string& l : LinesOf(ReadAll(std::string(KOPPEL_SOURCE_DIR) + "/README.md"))) {
    if (in && l.rfind('#', 0) == 0) {
      const std::string hashes = l.substr(0, l.find(' ') + 1);
      if (hashes.size() <= level.size()) break;
    }
    if (l == heading) in = true;
    if (in) text += l + "\n";
  }
  return text;
}

}  // namespace readme
