// The manual page koppel(1): it renders without a warning, and it names
// every key the readers take, every variable the program reads, every exit
// code and the version; the example KOPPEL.INI is read as it stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/config/config.h"
#include "gateway/helpers/version.h"
#include "support/netcall.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace {

const std::string kSource = KOPPEL_SOURCE_DIR;
const std::string kPage = kSource + "/doc/koppel.1";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The lines of the section ".SH name", up to the next section.
std::vector<std::string> Section(const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : LinesOf(ReadAll(kPage))) {
    if (l.rfind(".SH ", 0) == 0) {
      in = l == ".SH " + name;
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}

// The keys a section lists as its tags: ".BI Key= value" and ".B KEY".
std::set<std::string> Tags(const std::string& section) {
  std::set<std::string> keys;
  const std::vector<std::string> lines = Section(section);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    std::smatch m;
    if (std::regex_search(lines[i + 1], m, std::regex("^\\.BI? ([A-Za-z_]+=?)"))) keys.insert(m[1]);
  }
  return keys;
}

// Every string literal of the form "KEY=" in a source file.
std::set<std::string> KeysIn(const std::string& rel) {
  std::set<std::string> keys;
  const std::string text = ReadAll(kSource + "/" + rel);
  const std::regex key("\"([A-Z]+=)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator();
       ++it)
    keys.insert((*it)[1]);
  return keys;
}

std::set<std::string> UpperAll(const std::set<std::string>& in) {
  std::set<std::string> out;
  for (const std::string& s : in) out.insert(Upper(s));
  return out;
}

bool Have(const char* tool) {
  int status = 0;
  kt::Shell(std::string("command -v ") + tool + " >/dev/null 2>&1", status);
  return status == 0;
}

TEST(ManualPage, RendersWithoutWarnings) {
  if (!Have("groff")) GTEST_SKIP() << "groff is not installed: the rendering is not checked";
  int status = 0;
  std::string out = kt::Shell("groff -t -man -ww -z '" + kPage + "' 2>&1", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  if (Have("man")) {
    out = kt::Shell("MANWIDTH=80 man --warnings -l '" + kPage + "' 2>&1 >/dev/null", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    // The table and the sections are there as text, not as roff.
    out = kt::Shell("MANWIDTH=80 man -l '" + kPage + "' 2>/dev/null | col -b", status);
    EXPECT_NE(out.find("EXIT STATUS"), std::string::npos);
    EXPECT_TRUE(std::regex_search(out, std::regex("\n +143 +SIGTERM")));
    EXPECT_EQ(out.find("\\f"), std::string::npos);
    EXPECT_EQ(out.find("T{"), std::string::npos);
  }
}

// A key a reader takes and the page does not name would be a key nobody
// knows of; a key the page names and the reader does not take, a promise.
TEST(ManualPage, NamesEveryKeyOfKoppelIniAndNoOther) {
  std::set<std::string> listed = Tags("KOPPEL.INI");
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(UpperAll(listed), KeysIn("gateway/config/settings.cpp"));
  for (const std::string& key : listed) {
    EXPECT_TRUE(KnownSettingsLine((key + "x").c_str())) << key;
    EXPECT_TRUE(KnownSettingsLine((Upper(key) + "x").c_str())) << key;
  }
}

TEST(ManualPage, NamesEveryKeyOfTheCommandFile) {
  EXPECT_EQ(UpperAll(Tags("COMMAND FILE")), KeysIn("gateway/config/command.cpp"));
}

TEST(ManualPage, NamesEveryVariableTheProgramReads) {
  std::set<std::string> read;
  // A name given to getenv or DosGetEnv, or a list of names a loop gives it.
  const std::regex call("(?:getenv|DosGetEnv)\\(\"([A-Z_]+)\"");
  const std::regex list("\\{((?:\"[A-Z_]+\",? ?)+)\\}\\) \\{\\s*const char\\* \\w+ = getenv\\(");
  const std::regex name("\"([A-Z_]+)\"");
  size_t files = 0;
  for (const char* dir : {"platform", "gateway"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(kSource + "/" + dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".cc") continue;
      ++files;
      const std::string text = ReadAll(e.path().string());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), call);
           it != std::sregex_iterator(); ++it)
        read.insert((*it)[1]);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), list);
           it != std::sregex_iterator(); ++it) {
        const std::string names = (*it)[1];
        for (auto n = std::sregex_iterator(names.begin(), names.end(), name);
             n != std::sregex_iterator(); ++n)
          read.insert((*n)[1]);
      }
    }
  }
  ASSERT_GT(files, 10u) << "the sources were not found";
  for (const char* known : {"KOPPELTEST", "KOPPEL_FAULTS", "TERM", "LC_ALL", "LANG"})
    EXPECT_EQ(read.count(known), 1u) << known << " is not found in the sources";
  std::set<std::string> listed = Tags("ENVIRONMENT");
  // ".BR LC_ALL ", " LC_CTYPE ", " LANG": every name of the tag.
  const std::regex upper("\\b[A-Z][A-Z_]+\\b");
  for (const std::string& l : Section("ENVIRONMENT")) {
    if (l.rfind(".BR ", 0) != 0) continue;
    for (auto n = std::sregex_iterator(l.begin(), l.end(), upper); n != std::sregex_iterator(); ++n)
      listed.insert((*n)[0]);
  }
  for (const std::string& v : read) EXPECT_EQ(listed.count(v), 1u) << v;
}

TEST(ManualPage, TheExitCodesTableHasEveryCode) {
  std::set<std::string> codes;
  bool table = false;
  for (const std::string& l : Section("EXIT STATUS")) {
    if (l == ".TS") table = true;
    if (l == ".TE") table = false;
    std::smatch m;
    if (table && std::regex_search(l, m, std::regex("^([0-9]+|other)@"))) codes.insert(m[1]);
  }
  EXPECT_EQ(codes, (std::set<std::string>{"0", "1", "2", "3", "5", "9", "64", "255", "other",
                                          "129", "130", "143"}));
}

TEST(ManualPage, GivesTheProgramsVersion) {
  const std::string first = LinesOf(ReadAll(kPage)).at(1);
  std::string version = kt::Utf8(KOPPEL_VERSION);
  // Roff spells the sharp s by its name.
  for (size_t at; (at = version.find("\xC3\x9F")) != std::string::npos;)
    version.replace(at, 2, "\\[ss]");
  EXPECT_NE(first.find("\"koppel " + version + "\""), std::string::npos) << first;
}

// The example is read as it stands: every line known, nothing to fill in.
class ExampleIni : public gt::TempDirTest {};

TEST_F(ExampleIni, IsReadWithoutAWarning) {
  const std::string bytes = ReadAll(kSource + "/doc/KOPPEL.INI");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find('@'), std::string::npos) << "a placeholder";
  for (const std::string& l : LinesOf(bytes)) EXPECT_TRUE(KnownSettingsLine(l.c_str())) << l;
  WriteFile("KOPPEL.INI", bytes);
  ClearConfiguration();
  BoxEntry& box = BoxTable.Entry[++BoxTable.Count];
  box.Address = FidoAddress{2, 2437, 305, 0};
  box.BoxName = "24370305";
  testing::internal::CaptureStderr();
  ReadGatewaySettings();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(std::string(GatewaySettings.Outbound.Ref().Ptr, GatewaySettings.Outbound.Length()),
            "/var/spool/ftn/outbound");
  EXPECT_EQ(InboundCount, 1);
  EXPECT_TRUE(GatewaySettings.SemaphoreDir.Empty());
  EXPECT_TRUE(GatewaySettings.HostFlowPaths);
  EXPECT_EQ(std::string(BoxTable.Entry[1].BundlePrefix.Ref().Ptr,
                        BoxTable.Entry[1].BundlePrefix.Length()),
            "0985011E");
}

}  // namespace
