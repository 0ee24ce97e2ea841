// barrier_probe word...: runs the words in turn on the DOS services of the
// installed program's POSIX backend, so that a test can watch the system
// calls each barrier makes.
//   write PATH      creates PATH, writes 100 bytes and closes it
//   read PATH       opens PATH for reading, reads and closes it
//   rename OLD NEW  delete PATH  mkdir PATH
//   barrier         DosBarrier, then "barrier CODE" on standard output
// Paths are DOS paths. A service that fails ends the probe with status 1.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/services.h"

namespace {

StrRef Ref(const char* s) { return StrRef(s, static_cast<uint16_t>(std::strlen(s))); }

bool Done(const char* what, uint16_t code) {
  if (code == DosErr::None) return true;
  std::fprintf(stderr, "barrier_probe: %s: error %u\n", what, code);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool one = i + 1 < argc, two = i + 2 < argc;
    if (word == "barrier") {
      // One write, so that a trace shows where each barrier ends.
      const std::string line = "barrier " + std::to_string(DosBarrier()) + "\n";
      if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    } else if (word == "write" && one) {
      FileHandle h;
      char bytes[100];
      std::memset(bytes, 'x', sizeof bytes);
      uint16_t n;
      if (!Done("create", DosCreate(Ref(argv[++i]), h)) || !Done("write", DosWrite(h, bytes, sizeof bytes, n)) ||
          !Done("close", DosClose(h)))
        return 1;
    } else if (word == "read" && one) {
      FileHandle h;
      char bytes[100];
      uint16_t n;
      if (!Done("open", DosOpen(Ref(argv[++i]), OpenMode::Read, h)) || !Done("read", DosRead(h, bytes, sizeof bytes, n)) ||
          !Done("close", DosClose(h)))
        return 1;
    } else if (word == "rename" && two) {
      if (!Done("rename", DosRename(Ref(argv[i + 1]), Ref(argv[i + 2])))) return 1;
      i += 2;
    } else if (word == "delete" && one) {
      if (!Done("delete", DosDelete(Ref(argv[++i])))) return 1;
    } else if (word == "mkdir" && one) {
      if (!Done("mkdir", DosMakeDir(Ref(argv[++i])))) return 1;
    } else {
      std::fprintf(stderr, "barrier_probe: cannot read \"%s\"\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
