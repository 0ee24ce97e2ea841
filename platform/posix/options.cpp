// The options a Linux command answers by itself.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/cp437.h"
#include "platform/posix/posix.h"

namespace {

std::string Utf8(const char* cp437) {
  std::string out;
  for (const char* p = cp437; *p; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    Cp437::AppendUtf8(out, c < 0x80 ? static_cast<char32_t>(c) : Cp437::Glyph(c));
  }
  return out;
}

}  // namespace

bool PosixAnswerOption(int argc, char** argv, const char* help, const char* version, int& code) {
  if (argc != 2) return false;
  const char* program = argv[0] ? argv[0] : "koppel";
  const char* option = argv[1];
  const char* slash = std::strrchr(program, '/');
  const std::string name = slash ? slash + 1 : program;
  std::string text;
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0)
    text = "Usage: " + name + " COMMANDFILE\n       " + name + " --help | --version\n" + help;
  else if (std::strcmp(option, "--version") == 0 || std::strcmp(option, "-V") == 0)
    text = "koppel " + Utf8(version) + "\n";
  else
    return false;
  std::fputs(text.c_str(), stdout);
  code = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  return true;
}
