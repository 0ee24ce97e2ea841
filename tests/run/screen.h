// Small helpers for reading the final screen of a run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/netcall.h"

namespace kt {

// Row r (1-based) of the final screen, trailing blanks removed; "" past the end.
inline std::string Row(const RunResult& r, int row) {
  auto lines = r.ScreenLines();
  if (row < 1 || row > static_cast<int>(lines.size())) return {};
  std::string s = lines[row - 1];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The exit handler's box as it stands on the screen (UTF-8 rows).
inline std::vector<std::string> ExitBox(bool runError, int dosError, int errorNumber, int exitCode,
                                        int copyError, const std::string& address = {}) {
  auto content = [](const std::string& cp437) {
    std::string t = cp437;
    t.resize(65, ' ');
    return Utf8("│"_cp437 + t + "│"_cp437);
  };
  auto number = [](const char* label, int v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%3d", v);
    return Utf8(std::string("│"_cp437) + label + buf + ">" + std::string(46, ' ') + "│"_cp437);
  };
  std::string rule = Repeat("─"_cp437, 65);
  std::vector<std::string> box;
  box.push_back(Utf8("┌"_cp437 + rule + "┐"_cp437));
  if (runError) {
    box.push_back(content("Fehler in KOPPEL 1.0ß005"_cp437));
    box.push_back(Utf8("├"_cp437 + rule + "┤"_cp437));
    box.push_back(content("    Bitte wenden Sie sich an den Programmierer und melden Sie    "));
    box.push_back(content("                         folgende Daten:                         "));
  } else {
    box.push_back(content("Informationen der Fehlerroutine von KOPPEL 1.0ß005"_cp437));
  }
  box.push_back(Utf8("├"_cp437 + rule + "┤"_cp437));
  box.push_back(content("ProgVersion:  KOPPEL / 1.0ß005"_cp437));
  box.push_back(number("DOSError :    <", dosError));
  box.push_back(number("IOError:      <", 0));
  box.push_back(number("ErrorNumber:  <", errorNumber));
  box.push_back(number("ExitCode:     <", exitCode));
  box.push_back(number("CopyError:    <", copyError));
  if (runError)
    box.push_back(Utf8("│ErrorAddress: <"_cp437 + address + ">" + std::string(40, ' ') + "│"_cp437));
  else
    box.push_back(Utf8("│ErrorAddress: <no error occured>"_cp437 + std::string(33, ' ') + "│"_cp437));
  box.push_back(Utf8("├"_cp437 + rule + "┤"_cp437));
  box.push_back(content("Bitte drücken Sie nun eine Taste."_cp437));
  box.push_back(Utf8("└"_cp437 + rule + "┘"_cp437));
  return box;
}

}  // namespace kt
