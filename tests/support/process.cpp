#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kt {

Process::Process(std::vector<std::string> args, std::vector<std::string> env, const std::string& cwd) {
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec: another child started meanwhile must not hold these
  // pipes open.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Feeding waits for room with a deadline, never in write.
  in_ = in[1];
  fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
  const int o = out[0], e = err[0];
  reader_ = std::thread([this, o, e] {
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
      pollfd fds[2] = {{o, static_cast<short>(outOpen ? POLLIN : 0), 0},
                       {e, static_cast<short>(errOpen ? POLLIN : 0), 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0)
          (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
          (i == 0 ? outOpen : errOpen) = false;
      }
    }
    close(o);
    close(e);
  });
}

Process::~Process() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  CloseInput();
  if (reader_.joinable()) reader_.join();
}

void Process::Feed(std::string_view bytes, Deadline deadline) {
  while (in_ >= 0 && !bytes.empty()) {
    ssize_t n = write(in_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return;
      pollfd p = {in_, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()) + 1);
      continue;
    }
    return;  // the child has gone
  }
}

bool Process::InputTaken() const {
  int waiting = 0;
  return in_ < 0 || (ioctl(in_, FIONREAD, &waiting) == 0 && waiting == 0);
}

void Process::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Process::Send(int signal) const {
  if (!ended_) kill(pid_, signal);
}

void Process::Reap(bool block) {
  if (ended_) return;
  if (waitpid(pid_, &status_, block ? 0 : WNOHANG) == pid_) ended_ = true;
}

bool Process::Ended() {
  Reap(false);
  return ended_;
}

RunResult Process::Finish(Deadline deadline) {
  RunResult result;
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      Reap(true);
      result.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (reader_.joinable()) reader_.join();
  result.Screen = out_;
  result.Stderr = err_;
  if (!result.TimedOut && WIFEXITED(status_)) result.ExitCode = WEXITSTATUS(status_);
  if (!result.TimedOut && WIFSIGNALED(status_)) result.Signal = WTERMSIG(status_);
  return result;
}

Koppel::Koppel(const Tree& tree, const RunOptions& options)
    : timeoutSeconds_(options.TimeoutSeconds),
      process_(ChildArguments(options), ChildEnvironment(options), tree.Host("XP").string()) {
  Type(options.Stdin);
}

void Koppel::Type(std::string_view keys) {
  process_.Feed(keys, std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_));
}

RunResult Koppel::Wait() {
  CloseInput();
  RunResult result = process_.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_));
  SplitOffSummary(result);
  return result;
}

}  // namespace kt
