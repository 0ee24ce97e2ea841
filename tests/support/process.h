// A koppel run that the test steers while it goes on: keys typed when the
// test chooses, signals sent, and its end waited for. Tree::Run is the
// same run all at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <thread>

#include "support/netcall.h"

namespace kt {

class Koppel {
 public:
  // Starts koppel in the tree's CrossPoint directory. options.Stdin is
  // typed at once; standard input stays open until CloseInput or Wait.
  Koppel(const Tree& tree, const RunOptions& options = {});
  // A run still going is killed: a failed test leaves no process behind.
  ~Koppel();
  Koppel(const Koppel&) = delete;
  Koppel& operator=(const Koppel&) = delete;

  pid_t Pid() const { return pid_; }
  void Type(std::string_view keys);
  // Every key typed so far has been read by the program.
  bool KeysTaken() const;
  void CloseInput();
  void Send(int signal) const;
  // The run has ended (its status is kept for Wait).
  bool Ended();
  // Closes standard input and waits for the end (options.TimeoutSeconds
  // as a safety net, then SIGKILL and TimedOut).
  RunResult Wait();

 private:
  void Reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
  int status_ = 0;
  int timeoutSeconds_ = 90;
  std::string out_, err_;
  std::thread reader_;
};

}  // namespace kt
