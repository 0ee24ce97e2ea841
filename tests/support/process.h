// A program run on three pipes, and a koppel run that the test steers
// while it goes on: keys typed when the test chooses, signals sent, and its
// end waited for. Tree::Run is the same run all at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/netcall.h"

namespace kt {

using Deadline = std::chrono::steady_clock::time_point;

// A child with args[0] as its program, exactly env as its environment and
// cwd as its current directory; standard output and error are gathered
// while it runs.
class Process {
 public:
  Process(std::vector<std::string> args, std::vector<std::string> env, const std::string& cwd);
  // A child still running is killed: a failed test leaves no process behind.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Writes bytes to standard input; gives up when the child no longer
  // reads it or at the deadline.
  void Feed(std::string_view bytes, Deadline deadline);
  // Every byte fed so far has been read by the child.
  bool InputTaken() const;
  void CloseInput();
  void Send(int signal) const;
  // The child has ended (its status is kept for Finish).
  bool Ended();
  // Waits for the end (at the deadline SIGKILL and TimedOut) and for the
  // end of its output. Standard input stays as it is until then.
  RunResult Finish(Deadline deadline);

 private:
  void Reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string out_, err_;
  std::thread reader_;
};

class Koppel {
 public:
  // Starts koppel in the tree's CrossPoint directory. options.Stdin is
  // typed at once; standard input stays open until CloseInput or Wait.
  Koppel(const Tree& tree, const RunOptions& options = {});

  pid_t Pid() const { return process_.Pid(); }
  void Type(std::string_view keys);
  // Every key typed so far has been read by the program.
  bool KeysTaken() const { return process_.InputTaken(); }
  void CloseInput() { process_.CloseInput(); }
  void Send(int signal) const { process_.Send(signal); }
  // The run has ended (its status is kept for Wait).
  bool Ended() { return process_.Ended(); }
  // Closes standard input and waits for the end (options.TimeoutSeconds
  // as a safety net, then SIGKILL and TimedOut).
  RunResult Wait();

 private:
  int timeoutSeconds_ = 90;
  Process process_;
};

}  // namespace kt
