// A locale whose character set is not UTF-8, for the tests of the screen
// in such a locale: de_DE.ISO-8859-1, made once per test process with
// localedef into a folder of its own (LOCPATH), removed at its end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kt {

struct Latin1Locale {
  static constexpr const char* Name = "de_DE.ISO-8859-1";
  std::string Dir;  // for LOCPATH; empty when this system cannot make it
  Latin1Locale() {
    char tmpl[] = "/tmp/kplocXXXXXX";
    if (!mkdtemp(tmpl)) return;
    std::string dir = tmpl;
    std::string cmd = "localedef -i de_DE -f ISO-8859-1 " + dir + "/" + Name + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0 && std::filesystem::exists(dir + "/" + Name)) Dir = dir;
    else std::filesystem::remove_all(dir);
  }
  ~Latin1Locale() {
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
};

inline const Latin1Locale& TheLatin1Locale() {
  static Latin1Locale locale;
  return locale;
}

// ISO-8859-1 bytes as UTF-8.
inline std::string Latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace kt
