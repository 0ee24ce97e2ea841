// The test-mode prompts as the screen shows them, caught in-process.
//
// The keyboard of the POSIX screen waits for a key with poll() on standard
// input; the poll() defined here sees each such wait first, which is the
// moment a prompt stands on the screen, and takes a picture of it. It
// replaces the C library's: include this header in one file per test
// binary only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fileops.h"
#include "gateway/errors/errors.h"

namespace ft {
inline std::function<void()> KeyWaitHook;
}  // namespace ft

// The C library declares poll's array write-only, which it is not.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (ft::KeyWaitHook && count == 1 && fds[0].fd == STDIN_FILENO && timeout < 0)
    ft::KeyWaitHook();
  if (timeout < 0) return ppoll(fds, count, nullptr, nullptr);
  struct timespec ts = {timeout / 1000, (timeout % 1000) * 1000000L};
  return ppoll(fds, count, &ts, nullptr);
}

namespace ft {

struct Prompt {
  std::string Text;    // what stands between "DATEI : " and " <TASTE>"
  std::string Status;  // the 40 characters of the status line
  int Bar;             // filled cells of the bar, -1 when broken
};

// Runs operations in test mode with a key ready for every prompt and a
// picture of the screen taken at each; AtPrompt, if set, runs at each
// prompt with its number (0-based) after the picture.
class PromptTest : public FileOpsTest {
 protected:
  void SetUp() override {
    FileOpsTest::SetUp();
    SavedStdin = dup(STDIN_FILENO);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string keys(256, '\r');
    ASSERT_EQ(write(p[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(p[1]);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    HostScreenReset();  // standard input seen afresh
    HostKeysAtEnd(false);
    KeyWaitHook = [this] {
      // A long prompt runs on into the second row.
      std::string rows = Row(1, 1, 80) + Row(2, 1, 80);
      Prompt p;
      const std::string head = "DATEI : ";
      size_t end = rows.find(" <TASTE>");
      p.Text = rows.compare(0, head.size(), head) == 0 && end != std::string::npos
                   ? rows.substr(head.size(), end - head.size())
                   : "?" + rows;
      p.Status = StatusLine();
      p.Bar = BarFill();
      Prompts.push_back(p);
      if (AtPrompt) AtPrompt(Prompts.size() - 1);
    };
    TestMode = true;
  }
  void TearDown() override {
    KeyWaitHook = nullptr;
    TestMode = false;
    dup2(SavedStdin, STDIN_FILENO);
    close(SavedStdin);
    HostScreenReset();
    FileOpsTest::TearDown();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const Prompt& p : Prompts) t.push_back(p.Text);
    return t;
  }
  int SavedStdin = -1;
  std::vector<Prompt> Prompts;
  std::function<void(size_t)> AtPrompt;
};

// What a renderer attached to a temporary file has sent, and how many full
// bar cells are in it.
struct Rendered {
  int Fd = -1;
  Rendered() {
    char tmpl[] = "/tmp/krXXXXXX";
    Fd = mkstemp(tmpl);
    EXPECT_GE(Fd, 0);
    unlink(tmpl);
  }
  ~Rendered() {
    if (Fd >= 0) close(Fd);
  }
  std::string Bytes() const {
    std::string sent(static_cast<size_t>(lseek(Fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(Fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    return sent;
  }
  size_t FullCells() const {
    const std::string sent = Bytes();
    const std::string cell = Cp437ToUtf8("\xDB");
    size_t full = 0;
    for (size_t at = sent.find(cell); at != std::string::npos; at = sent.find(cell, at + 1))
      ++full;
    return full;
  }
};

}  // namespace ft
