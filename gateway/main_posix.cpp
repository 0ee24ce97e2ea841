// The host program's entry: answers --help and --version as a Linux command
// does, checks a set-up (--check), or hands the command line to the backend
// and runs the program's main sequence.
#include "gateway/check/check.h"
#include "gateway/helpers/version.h"
#include "gateway/run.h"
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
    "      --check    show what a netcall with COMMANDFILE would do, and change\n"
    "                 nothing; the exit code is the one the netcall would end with\n"
    "  -h, --help     show this text and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "The screen is in German, or in English when COMMANDFILE has a line\n"
    "Language=E, as CrossPoint writes it with its English resources.\n"
    "\n"
    "The exit codes, the environment, the files and the KOPPEL.INI keys:\n"
    "man koppel\n";

}  // namespace

int main(int argc, char** argv) {
  int code;
  if (PosixAnswerOption(argc, argv, HelpText, KOPPEL_VERSION, code)) return code;
  if (PosixStartCheck(argc, argv)) Halt(CheckSetUp());
  PosixStart(argc, argv);
  ProgramMain();
  Halt(0);
}
