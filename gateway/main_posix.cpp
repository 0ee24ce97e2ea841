// The host program's entry: answers --help and --version as a Linux command
// does, or hands the command line to the backend and runs the program's
// main sequence.
#include <cstdio>
#include <cstring>
#include <string>

#include "gateway/helpers/version.h"
#include "gateway/run.h"
#include "platform/posix/cp437.h"
#include "platform/posix/posix.h"
#include "platform/runtime.h"

namespace {

const char HelpText[] =
    "\n"
    "koppel hands the FidoNet mail of the offline reader CrossPoint to a\n"
    "separate FidoNet mailer and sorts what the mailer received. CrossPoint\n"
    "starts it in its own directory, in place of its mailer, with the netcall\n"
    "command file it wrote (FIDO.CFG); KOPPEL.INI there names the mailer's\n"
    "outbound and inbound directories and the bundle prefix of each box.\n"
    "\n"
    "koppel copies CrossPoint's packets and bundles into the outbound and\n"
    "enters them in the called node's flow file, sorts the inbound into one\n"
    "spool directory per box, hands received files and mail to CrossPoint,\n"
    "and writes the netcall log CrossPoint reads. The exit code tells\n"
    "CrossPoint whether its mail was handed over (0, 1) or is to be sent\n"
    "again (any other).\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this text and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "The exit codes, the environment, the files and the KOPPEL.INI keys:\n"
    "man koppel\n";

std::string Utf8(const char* cp437) {
  std::string out;
  for (const char* p = cp437; *p; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    Cp437::AppendUtf8(out, c < 0x80 ? static_cast<char32_t>(c) : Cp437::Glyph(c));
  }
  return out;
}

// The text for an option of its own, or none: then the argument is the
// command file, as CrossPoint gives it.
bool OptionText(const char* program, const char* option, std::string& text) {
  const char* slash = std::strrchr(program, '/');
  const std::string name = slash ? slash + 1 : program;
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
    text = "Usage: " + name + " COMMANDFILE\n       " + name + " --help | --version\n" + HelpText;
    return true;
  }
  if (std::strcmp(option, "--version") == 0 || std::strcmp(option, "-V") == 0) {
    text = "koppel " + Utf8(KOPPEL_VERSION) + "\n";
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the screen: nothing drawn, nothing read or touched.
  std::string text;
  if (argc == 2 && OptionText(argv[0] ? argv[0] : "koppel", argv[1], text)) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  PosixStart(argc, argv);
  ProgramMain();
  Halt(0);
}
