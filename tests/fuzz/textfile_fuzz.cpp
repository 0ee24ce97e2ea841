// The text-file reader on any bytes, against the rules of
// platform/textfile.h read plainly: lines end at CR, LF or CR LF, byte 26
// or the physical end ends the file, a line keeps its first 255 characters.
// Then the lines written back with TextWriteLine must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/textfile.h"
#include "support.h"

namespace {

std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  size_t end = bytes.find('\x1a');
  if (end != std::string_view::npos) bytes = bytes.substr(0, end);
  size_t i = 0;
  while (i < bytes.size()) {
    std::string line;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') {
      if (line.size() < 255) line += bytes[i];
      ++i;
    }
    if (i < bytes.size() && bytes[i] == '\r') {
      ++i;
      if (i < bytes.size() && bytes[i] == '\n') ++i;
    } else if (i < bytes.size()) {
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ReadAll(const char* name) {
  std::vector<std::string> lines;
  TextFile f;
  uint16_t code = TextOpenRead(f, name);
  FUZZ_CHECK(code == 0, name);
  // Each line takes at least one byte, so no more lines than bytes.
  for (int guard = 0; !TextEof(f); ++guard) {
    FUZZ_CHECK(guard <= 1 << 20, "TextEof never came");
    Str255 line;
    FUZZ_CHECK(TextReadLine(f, line) == 0, name);
    FUZZ_CHECK(line.Length() <= 255 && line.CStr()[line.Length()] == 0, name);
    lines.emplace_back(line.CStr(), line.Length());
  }
  FUZZ_CHECK(TextClose(f) == 0, name);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(fz::WriteHostFile("in.txt", bytes), "in.txt");
  const std::vector<std::string> lines = ReadAll("IN.TXT");
  const std::vector<std::string> expected = ReferenceLines(bytes);
  FUZZ_CHECK(lines.size() == expected.size(), "line count");
  for (size_t i = 0; i < lines.size(); ++i) FUZZ_CHECK(lines[i] == expected[i], lines[i]);

  // Written with CR LF and read again: the same lines.
  TextFile out;
  FUZZ_CHECK(TextCreate(out, "OUT.TXT") == 0, "OUT.TXT");
  for (const std::string& l : lines)
    FUZZ_CHECK(TextWriteLine(out, StrRef(l.data(), static_cast<uint16_t>(l.size()))) == 0, l);
  FUZZ_CHECK(TextClose(out) == 0, "OUT.TXT");
  FUZZ_CHECK(ReadAll("OUT.TXT") == lines, "written back");
  return 0;
}
