// The options a Linux command answers by itself.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/glyphs.h"
#include "platform/posix/posix.h"

namespace {

// In the locale's characters, as the screen and the lines on standard error.
std::string Local(const char* cp437) {
  PosixScreen::GlyphsFromLocale();
  const PosixScreen::GlyphCodes& glyphs = PosixScreen::Glyphs();
  std::string out;
  for (const char* p = cp437; *p; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      out.append(glyphs.Bytes[c], glyphs.Len[c]);
  }
  return out;
}

// A usage error, as sysexits.h has it: no command file is read.
bool Refused(const char* line, int& code) {
  std::fprintf(stderr, "%s\n", line);
  code = 64;
  return true;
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
    text = "Usage: " + name + " COMMANDFILE\n       " + name + " --check COMMANDFILE\n       " + name +
           " --help | --version\n" + help;
  else if (std::strcmp(option, "--version") == 0 || std::strcmp(option, "-V") == 0)
    text = "koppel " + Local(version) + "\n";
  else if (std::strcmp(option, "--check") == 0)
    return Refused("koppel: --check needs the command file: koppel --check COMMANDFILE", code);
  else if (option[0] == '-' && (option[1] == '-' || std::isalpha(static_cast<unsigned char>(option[1]))))
    return Refused(("koppel: unknown option: " + std::string(option) + " (koppel --help lists them)").c_str(), code);
  else
    return false;
  std::fputs(text.c_str(), stdout);
  code = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  return true;
}

bool PosixStartCheck(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--check") != 0) return false;
  char* args[] = {argv[0], argv[2], nullptr};
  unsetenv("KOPPELTEST");
  PosixStartWithoutScreen(2, args);
  return true;
}
