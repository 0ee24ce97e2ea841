// No narrow literal of the sources holds UTF-8 that reaches the programs
// unconverted: without the _cp437 suffix such bytes would be UTF-8 on a
// code page 437 screen and in the log.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Finding {
  int Line;
  std::string Literal;
};

bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool HasHighByte(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Literals with a byte above 0x7F that are neither prefixed (u8, u, U, L)
// nor joined to a literal with the _cp437 suffix; every such character
// literal. Comments are skipped, raw literals read to their delimiter.
std::vector<Finding> UnconvertedLiterals(const std::string& s) {
  struct Literal {
    int Line;
    std::string Text;
    bool Narrow;
    bool Converted;
  };
  std::vector<Finding> found;
  std::vector<Literal> group;  // adjacent string literals, joined by the compiler
  auto closeGroup = [&] {
    bool converted = false, narrow = true;
    for (const Literal& l : group) {
      converted = converted || l.Converted;
      narrow = narrow && l.Narrow;
    }
    for (const Literal& l : group)
      if (narrow && !converted && HasHighByte(l.Text)) found.push_back({l.Line, l.Text});
    group.clear();
  };
  int line = 1;
  size_t i = 0;
  const size_t n = s.size();
  auto advance = [&](size_t to) {
    for (; i < to && i < n; ++i)
      if (s[i] == '\n') ++line;
  };
  while (i < n) {
    const char c = s[i];
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      size_t end = s.find('\n', i);
      advance(end == std::string::npos ? n : end);
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      advance(end == std::string::npos ? n : end + 2);
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      advance(i + 1);
      continue;
    }
    std::string prefix;
    size_t start = i;
    if (IdentChar(c)) {
      size_t j = i;
      // A number may hold digit separators ('), which open no literal.
      bool number = std::isdigit(static_cast<unsigned char>(c));
      while (j < n && (IdentChar(s[j]) || (number && (s[j] == '\'' || s[j] == '.')))) ++j;
      if (j < n && (s[j] == '"' || s[j] == '\'') && !number) {
        prefix = s.substr(i, j - i);
        if (prefix != "u8" && prefix != "u" && prefix != "U" && prefix != "L" && prefix != "R" &&
            prefix != "u8R" && prefix != "uR" && prefix != "UR" && prefix != "LR") {
          closeGroup();
          advance(j);
          continue;
        }
        start = j;
      } else {
        closeGroup();
        advance(j);
        continue;
      }
    }
    const char q = s[start];
    if (q != '"' && q != '\'') {
      closeGroup();
      advance(i + 1);
      continue;
    }
    const int at = line;
    size_t j = start + 1;
    if (!prefix.empty() && prefix.back() == 'R') {
      size_t open = s.find('(', j);
      std::string close = ")" + s.substr(j, open - j) + "\"";
      size_t end = s.find(close, open);
      j = end == std::string::npos ? n : end + close.size();
    } else {
      while (j < n && s[j] != q && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      ++j;
    }
    std::string text = s.substr(start, j - start);
    size_t suffixEnd = j;
    while (suffixEnd < n && IdentChar(s[suffixEnd])) ++suffixEnd;
    const std::string suffix = s.substr(j, suffixEnd - j);
    const bool narrow = prefix.empty() || prefix == "R";
    if (q == '\'') {
      closeGroup();
      if (narrow && HasHighByte(text)) found.push_back({at, text});
    } else {
      group.push_back({at, text, narrow, suffix == "_cp437"});
    }
    advance(suffixEnd);
  }
  closeGroup();
  return found;
}

std::vector<int> Lines(const std::vector<Finding>& f) {
  std::vector<int> v;
  for (const Finding& x : f) v.push_back(x.Line);
  return v;
}

// UTF-8 of a, o, u with umlaut and of sharp s, as escapes: this file's own
// literals must pass the scan.
#define AE "\xc3\xa4"
#define OE "\xc3\xb6"
#define UE "\xc3\xbc"
#define SZ "\xc3\x9f"

TEST(SourceLiterals, TheScannerFindsWhatTheCompilerWouldPassOn) {
  const std::string code =
      "const char* a = \"l" AE "uft\";\n"                  // 1: found
      "const char* b = \"l" AE "uft\"_cp437;\n"            // 2
      "// \"l" AE "uft\" in a comment\n"                    // 3
      "/* \"l" AE "uft\"\n \"" AE "\" */\n"                // 4, 5
      "auto c = u8\"" AE "\"; auto d = U\"" AE "\"; auto e = L\"" AE "\";\n"  // 6
      "const char* f = \"a\" \"" AE "\"_cp437;\n"          // 7: joined to a converted one
      "const char* g = \"" AE "\" /* x */\n  \"b\"_cp437;\n"  // 8, 9
      "const char* h = \"a\"_cp437 X \"" OE "\";\n"        // 10: found (not joined)
      "char i = '" AE "';\n"                                 // 11: found
      "int j = 1'000; const char* k = \"" SZ "\";\n"        // 12: found
      "const char* l = R\"x(\"" AE ")\")x\";\n"             // 13: found (raw)
      "const char* m = \"\\\"" UE "\";\n"                   // 14: found (after an escape)
      "const char* n = \"\\xE4\";\n";                       // 15: an escape, no UTF-8
  EXPECT_EQ(Lines(UnconvertedLiterals(code)), (std::vector<int>{1, 10, 11, 12, 13, 14}));
}

TEST(SourceLiterals, EveryNonAsciiNarrowLiteralIsConverted) {
  namespace fs = std::filesystem;
  int files = 0;
  std::ostringstream report;
  for (const char* top : {"gateway", "platform", "fossil", "tests", "bench"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KOPPEL_SOURCE_DIR) / top)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".cc" && ext != ".h")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      ++files;
      for (const Finding& f : UnconvertedLiterals(text.str()))
        report << e.path().string() << ":" << f.Line << ": " << f.Literal << "\n";
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_EQ(report.str(), "");
}

}  // namespace
