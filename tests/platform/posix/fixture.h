// A short temporary directory, current for the test, with helpers to lay
// out host files and to call the DOS services with std::string paths.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/host_fs.h"
#include "platform/posix/testing/hooks.h"
#include "platform/services.h"
#include "support/scratch_dir.h"

namespace hf {

inline StrRef Ref(const std::string& s) { return StrRef(s.data(), static_cast<uint16_t>(s.size())); }

class HostDir : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch.Make();
    Root = Scratch.Root;
    // The DOS spelling of the root: upper case, backslashes.
    DosRoot = "C:";
    for (char c : Root) DosRoot += c == '/' ? '\\' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  void TearDown() override {
    Scratch.Remove();
  }
  std::string Host(const std::string& rel) const { return Root + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = Host(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string Slurp(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Mkdir(const std::string& rel) { std::filesystem::create_directories(Host(rel)); }
  bool HostExists(const std::string& rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
  }
  // The names in a host directory, sorted.
  std::vector<std::string> HostNames(const std::string& rel) const {
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(Host(rel))) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  // Reads a whole file through the DOS services; error code on failure.
  static uint16_t DosSlurp(const std::string& path, std::string& out) {
    out.clear();
    FileHandle h;
    uint16_t err = DosOpen(Ref(path), OpenMode::Read, h);
    if (err) return err;
    char buf[512];
    uint16_t got;
    while ((err = DosRead(h, buf, sizeof buf, got)) == 0 && got > 0) out.append(buf, got);
    DosClose(h);
    return err;
  }
  static uint16_t DosPut(const std::string& path, const std::string& bytes) {
    FileHandle h;
    uint16_t err = DosCreate(Ref(path), h);
    if (err) return err;
    uint16_t written;
    err = DosWrite(h, bytes.data(), static_cast<uint16_t>(bytes.size()), written);
    DosClose(h);
    return err;
  }
  struct Found {
    std::string Name;
    uint8_t Attribute;
    int32_t Size;
    bool operator<(const Found& o) const { return Name < o.Name; }
  };
  // Every entry a search reports, in its order; err is the first search's
  // code (18 when nothing matched).
  static std::vector<Found> Find(const std::string& pattern, uint8_t mask, uint16_t* err = nullptr) {
    std::vector<Found> v;
    FindData d;
    uint16_t e = DosFindFirst(Ref(pattern), mask, d);
    if (err) *err = e;
    while (e == 0) {
      v.push_back(Found{std::string(d.Name, d.NameLen), d.Attribute, d.Size});
      e = DosFindNext(d);
    }
    return v;
  }
  static std::vector<std::string> Names(const std::vector<Found>& found) {
    std::vector<std::string> v;
    for (const Found& f : found) v.push_back(f.Name);
    return v;
  }
  static std::string Full(const std::string& path) {
    Text<255> t;
    EXPECT_EQ(DosFullPath(Ref(path), t), 0) << path;
    return std::string(t.CStr(), t.Length());
  }

  std::string Root;     // host path, e.g. /tmp/kpAbC123
  std::string DosRoot;  // C:\TMP\KPABC123
  kt::ScratchDir Scratch;
};

// A DOS 8.3 name as DOS could hold it: upper case, no forbidden character.
inline bool ValidShortName(const std::string& n) {
  size_t dot = n.find('.');
  std::string base = n.substr(0, dot), ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base + ext) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || (c >= 'a' && c <= 'z') || std::string("\"*+,./:;<=>?[\\]|").find(c) != std::string::npos)
      return false;
  }
  return true;
}

}  // namespace hf
