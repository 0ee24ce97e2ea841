// A short temporary directory that is the current directory of a test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace gt {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch.Make();
    Root = Scratch.Root;
  }
  void TearDown() override { Scratch.Remove(); }
  // Writes bytes to a file below the root.
  void WriteFile(const std::string& rel, const std::string& bytes) {
    std::filesystem::path p = std::filesystem::path(Root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Lines joined with CR LF, the way DOS programs write them.
  static std::string Lines(std::initializer_list<std::string> lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
  }
  void MakeDir(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(Root) / rel);
  }
  bool IsDir(const std::string& rel) const {
    return std::filesystem::is_directory(std::filesystem::path(Root) / rel);
  }
  kt::ScratchDir Scratch;
  std::string Root;
};

}  // namespace gt
