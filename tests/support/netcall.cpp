#include "support/netcall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace kt {

namespace {

// The upper half of code page 437.
constexpr char32_t kHigh[] =
    U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(sizeof(kHigh) / sizeof(kHigh[0]) == 129);

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool StartsWithNoCase(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) !=
        std::toupper(static_cast<unsigned char>(key[i])))
      return false;
  return true;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::vector<std::string> Components(std::string_view rel) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::string U8(std::u8string_view s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string Utf8(std::string_view cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      AppendUtf8(out, kHigh[c - 0x80]);
  }
  return out;
}

std::string Cp437(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 128; ++k)
      if (kHigh[k] == cp) mapped = static_cast<char>(0x80 + k);
    out += mapped;
  }
  return out;
}

// --- ConfigFile --------------------------------------------------------

std::optional<std::string> ConfigFile::Get(std::string_view key) const {
  for (const auto& l : Lines)
    if (StartsWithNoCase(l, key)) return l.substr(key.size());
  return std::nullopt;
}

ConfigFile& ConfigFile::Set(std::string_view key, std::string_view value) {
  for (auto& l : Lines)
    if (StartsWithNoCase(l, key)) {
      l = std::string(l.substr(0, key.size())) + std::string(value);
      return *this;
    }
  Lines.push_back(std::string(key) + std::string(value));
  return *this;
}

ConfigFile& ConfigFile::Remove(std::string_view key) {
  Lines.erase(std::remove_if(Lines.begin(), Lines.end(),
                             [&](const std::string& l) { return StartsWithNoCase(l, key); }),
              Lines.end());
  return *this;
}

ConfigFile& ConfigFile::Add(std::string_view line) {
  Lines.emplace_back(line);
  return *this;
}

std::string ConfigFile::Bytes() const {
  std::string out;
  for (const auto& l : Lines) out += l + "\r\n";
  return out;
}

// --- Setup -----------------------------------------------------------------

Setup::Setup(const Tree& tree) {
  // What CrossPoint writes for a netcall of its Fido mailer: many keys that
  // the gateway ignores, keys in mixed case, colours in hexadecimal.
  Command.Lines = {
      "# CrossPoint XP-FM netcall",
      "",
      "Language=D",
      "Name=Hans Punkt",
      "Address=2:2437/305.12",
      "Password=GEHEIM",
      "SN=0",
      "RTS=N",
      "Line=1",
      "FOSSIL=Y",
      "Baud=38400",
      "DialCommand=ATDT",
      "ConnWait=60",
      "EMSI=Y",
      "AKA=2:2437/305.12",
      "Colors=$70 $7F $7E",
      "Text=Fido-Boss",
      "Phone=02437-305",
      "SendEmpty=N",
      "LogNew=0471.TMP",
      "Called=2:2437/305",
      "InPath=" + tree.Dos("XP/FILES") + "\\",
      "MailPath=" + tree.Dos("XP/SPOOL") + "\\",
      "ExtendedFilenames=Y",
  };
  ConfigFile box;
  box.Lines = {
      "Boxname=2:2437/305",
      "Username=Hans Punkt",
      "Pointname=12",
      "Domain=fidonet.org",
      "Passwort=GEHEIM",
      "Telefon=02437-305",
      "NetcallScript=",
  };
  Boxes.emplace_back("24370305.BFG", box);
  Xpoint2.Lines = {
      "# CrossPoint configuration",
      "DefaultBox=24370305",
      "DefaultFidoBox=2:2437/305",
      "Editor=*intern*",
      "Shell=C:\\COMMAND.COM",
  };
  ConfigFile ini;
  ini.Lines = {
      "; KOPPEL: McMail's directories",
      "Outbound=" + tree.Dos("MCM/OUT") + "\\",
      "Inbound=" + tree.Dos("MCM/IN") + "\\",
      "Semaphore=" + tree.Dos("MCM/SEMA") + "\\",
      "2:2437/305=0985011E",
  };
  Ini = ini;
}

// --- Tree ------------------------------------------------------------------

Tree::Tree(std::string_view below) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = "/tmp/KP";
    for (int i = 0; i < 6; ++i) name += kChars[gen() % 36];
    if (mkdir(name.c_str(), 0700) == 0) {
      top_ = root_ = name;
      for (const auto& c : Components(below)) root_ /= c;
      fs::create_directories(root_);
      for (const char* d : {"XP", "XP/FILES", "XP/SPOOL", "MCM", "MCM/OUT", "MCM/IN", "MCM/SEMA"})
        MakeDir(d);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("cannot make a temporary directory under /tmp");
}

Tree::~Tree() {
  std::error_code ec;
  fs::remove_all(top_, ec);
}

fs::path Tree::Host(std::string_view rel) const {
  fs::path p = root_;
  for (const auto& c : Components(rel)) p /= c;
  return p;
}

std::string Tree::Dos(std::string_view rel) const {
  std::string s = "C:";
  for (const auto& c : Components(root_.string())) s += "\\" + c;
  for (const auto& c : Components(rel)) s += "\\" + c;
  return UpperAscii(s);
}

void Tree::WriteFile(std::string_view rel, std::string_view bytes) const {
  fs::path p = Host(rel);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void Tree::MakeDir(std::string_view rel) const { fs::create_directories(Host(rel)); }

std::optional<fs::path> Tree::Find(std::string_view rel) const {
  fs::path p = root_;
  for (const auto& c : Components(rel)) {
    std::error_code ec;
    if (fs::exists(p / c, ec)) {
      p /= c;
      continue;
    }
    if (!fs::is_directory(p, ec)) return std::nullopt;
    bool found = false;
    for (const auto& e : fs::directory_iterator(p, ec)) {
      if (SameNoCase(e.path().filename().string(), c)) {
        p = e.path();
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return p;
}

bool Tree::IsDir(std::string_view rel) const {
  auto p = Find(rel);
  std::error_code ec;
  return p && fs::is_directory(*p, ec);
}

std::string Tree::ReadFile(std::string_view rel) const {
  auto p = Find(rel);
  if (!p) return {};
  std::ifstream f(*p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Tree::List(std::string_view rel) const {
  std::vector<std::string> names;
  auto p = Find(rel);
  if (!p) return names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(*p, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Tree::LayOut(const Setup& setup) {
  WriteFile("XP/" + setup.CommandName, setup.Command.Bytes());
  for (const auto& [name, file] : setup.Boxes) WriteFile("XP/" + name, file.Bytes());
  WriteFile("XP/XPOINT2.CFG", setup.Xpoint2.Bytes());
  if (setup.Ini) WriteFile("XP/KOPPEL.INI", setup.Ini->Bytes());
  std::string log = setup.Command.Get("LogNew=").value_or("");
  logName_ = log.substr(0, 12);
}

void Tree::LayOutStandard() { LayOut(Setup(*this)); }

bool IsLocaleVariable(std::string_view entry) {
  for (std::string_view name : {"LC_ALL=", "LC_CTYPE=", "LANG="})
    if (entry.rfind(name, 0) == 0) return true;
  return false;
}

bool SetsLocale(const RunOptions& options) {
  for (const auto& [k, v] : options.ExtraEnv)
    if (IsLocaleVariable(k + "=")) return true;
  return false;
}

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.rfind("KOPPELTEST=", 0) == 0 || v.rfind("NORDIK=", 0) == 0) continue;
    // The screen's characters are the test's choice, UTF-8 unless it sets one.
    if (IsLocaleVariable(v)) continue;
    // A fault plan is given by the test alone.
    if (v.rfind("KOPPEL_FAULTS=", 0) == 0 || v.rfind("KOPPEL_FAULT_TRACE=", 0) == 0) continue;
    env.emplace_back(v);
  }
  if (options.KoppelTest) env.push_back("KOPPELTEST=" + *options.KoppelTest);
  if (options.Nordik) env.push_back("NORDIK=" + *options.Nordik);
  for (const auto& [k, v] : options.ExtraEnv) env.push_back(k + "=" + v);
  if (!SetsLocale(options)) env.push_back("LC_ALL=C.UTF-8");
  return env;
}

std::vector<std::string> ChildArguments(const RunOptions& options) {
  std::vector<std::string> args = options.Wrapper;
  args.push_back(options.Binary);
  args.insert(args.end(), options.Args.begin(), options.Args.end());
  return args;
}

RunResult Tree::Run(const RunOptions& options) const {
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.TimeoutSeconds);
  Process run(ChildArguments(options), ChildEnvironment(options), Host("XP").string());
  run.Feed(options.Stdin, deadline);
  // Standard input stays open to the end: no end of input after the keys.
  RunResult result = run.Finish(deadline);
  SplitOffSummary(result);
  return result;
}

std::vector<std::string> Tree::LogLines(std::string_view name) const {
  std::string n = name.empty() ? logName_ : std::string(name);
  return SplitLines(ReadFile("XP/" + n));
}

bool Tree::LogExists(std::string_view name) const {
  std::string n = name.empty() ? logName_ : std::string(name);
  return Exists("XP/" + n);
}

// --- RunResult and line helpers -------------------------------------------

std::vector<std::string> RunResult::ScreenLines() const {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : Screen) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

void SplitOffSummary(RunResult& result) {
  std::string& out = result.Screen;
  // Where the last three lines begin, each "koppel: ", the last the exit's.
  size_t start = out.size();
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    if (start == 0 || out[start - 1] != '\n') return;
    size_t begin = out.rfind('\n', start - 2);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string line = out.substr(begin, start - 1 - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("koppel: ", 0) != 0) return;
    lines.insert(lines.begin(), line);
    start = begin;
  }
  if (lines[2].rfind("koppel: exit code ", 0) != 0 && lines[2].rfind("koppel: ended by ", 0) != 0) return;
  out.erase(start);
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  result.Summary = lines;
}

std::string RunResult::TrimmedScreen() const {
  std::string out;
  for (auto l : ScreenLines()) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\n";
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string cur;
  bool pending = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      pending = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += c;
      pending = true;
    }
  }
  if (pending) lines.push_back(cur);
  return lines;
}

bool IsTimeText(std::string_view s) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  for (int i : {0, 1, 3, 4, 6, 7})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool IsDateText(std::string_view s) {
  if (s.size() != 10 || s[2] != '.' || s[5] != '.') return false;
  for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::string MaskTime(std::string_view line, size_t offset) {
  std::string s(line);
  if (s.size() >= offset + 8 && IsTimeText(s.substr(offset, 8))) s.replace(offset, 8, "HH:MM:SS");
  return s;
}

}  // namespace kt
