#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace kt {

Koppel::Koppel(const Tree& tree, const RunOptions& options)
    : timeoutSeconds_(options.TimeoutSeconds) {
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<std::string> args = ChildArguments(options);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Close-on-exec: another run started meanwhile must not hold these
  // pipes open.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  signal(SIGPIPE, SIG_IGN);
  std::string cwd = tree.Host("XP").string();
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
  in_ = in[1];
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
  if (!options.Stdin.empty()) Type(options.Stdin);
}

Koppel::~Koppel() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  CloseInput();
  if (reader_.joinable()) reader_.join();
}

void Koppel::Type(std::string_view keys) {
  while (in_ >= 0 && !keys.empty()) {
    ssize_t n = write(in_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the program has gone
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

bool Koppel::KeysTaken() const {
  int waiting = 0;
  return in_ < 0 || (ioctl(in_, FIONREAD, &waiting) == 0 && waiting == 0);
}

void Koppel::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Koppel::Send(int signal) const {
  if (!ended_) kill(pid_, signal);
}

void Koppel::Reap(bool block) {
  if (ended_) return;
  if (waitpid(pid_, &status_, block ? 0 : WNOHANG) == pid_) ended_ = true;
}

bool Koppel::Ended() {
  Reap(false);
  return ended_;
}

RunResult Koppel::Wait() {
  CloseInput();
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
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

}  // namespace kt
