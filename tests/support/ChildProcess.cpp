/*
 * Forks and execs a program, then collects its two output streams through Pump, which ReadLine and
 * Wait both call until they have what they need or their deadline passes. Either caller takes in
 * both streams, so a child that fills standard error does not stall while the test waits for a
 * line. A descriptor of -1 marks a closed stream, and Wait goes on to reap the child once both are
 * closed. After that status_ is set, and the pid is neither signalled nor waited for again.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tolvane::testing {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool pipeInput) {
  int out[2], err[2];
  int in[2] = {-1, -1};
  if (pipeInput && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes on 0,
  // 1 and 2 do not carry the flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe2 failed");
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  // A failed execv shows up as exit status 127, not as an exception from the constructor.
  if (pid_ == 0) {
    const int input = pipeInput ? in[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pipeInput) {
    ::close(in[0]);
    inFd_ = in[1];
  }
  if (pid_ < 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("fork failed");
  }
  outFd_ = out[0];
  errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseFd(outFd_);
  CloseFd(errFd_);
  CloseFd(inFd_);
}

void ChildProcess::WriteInput(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the next one starts at done.
    const ssize_t n = ::write(inFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the child's input is gone");
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::CloseInput() {
  CloseFd(inFd_);
}

bool ChildProcess::Pump(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2];
  int count = 0;
  for (int fd : {outFd_, errFd_}) {
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  }
  if (count == 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) return false;
  const int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
  // An interrupted poll counts as progress: the callers loop and come back with the same deadline.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  for (int i = 0; i < count; ++i) {
    // A hang-up without data also sets revents; the read then returns 0 and the stream is closed.
    if (fds[i].revents == 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
    const bool isOut = fds[i].fd == outFd_;
    if (n > 0) {
      (isOut ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(isOut ? outFd_ : errFd_);
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The buffer is searched before any read, so lines that arrived together are handed out one
    // per call, even after the stream has ended.
    if (const auto newline = out_.find('\n'); newline != std::string::npos) {
      std::string line = out_.substr(0, newline);
      out_.erase(0, newline + 1);
      return line;
    }
    if (outFd_ < 0 || !Pump(deadline)) return std::nullopt;
  }
}

void ChildProcess::Signal(int signal) {
  // Once reaped, the pid may belong to another process.
  if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds bound) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (outFd_ >= 0 || errFd_ >= 0) {
    if (!Pump(deadline)) return std::nullopt;
  }
  // Both streams ended: the child has exited, or is about to.
  int raw = 0;
  if (::waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
  // A child ended by SIGKILL (9) gives 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

}  // namespace tolvane::testing
