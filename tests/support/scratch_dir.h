// A short temporary directory for one test, made current while it lives.
// Short, because the programs hold paths to 79 characters.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kt {

struct ScratchDir {
  std::string Root;
  std::filesystem::path OldCwd;

  // Makes the directory; with enter, it becomes the current directory.
  void Make(bool enter = true) {
    char tmpl[] = "/tmp/kpXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Root = tmpl;
    if (enter) {
      OldCwd = std::filesystem::current_path();
      std::filesystem::current_path(Root);
    }
  }
  // Goes back and removes everything, read-only parts included.
  void Remove() {
    if (Root.empty()) return;
    std::error_code ec;
    if (!OldCwd.empty()) std::filesystem::current_path(OldCwd, ec);
    std::filesystem::permissions(Root, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(Root, ec);
    Root.clear();
    OldCwd.clear();
  }
  ~ScratchDir() { Remove(); }
};

}  // namespace kt
