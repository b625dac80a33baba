/*
 * Starts a child with posix_spawn and talks to it in lines over two pipes. Ask writes a command
 * and then takes the next line from ReadLine, which collects raw bytes in pending_ until a newline
 * is there. Answers are paired with commands by order alone, so lines the child prints unasked
 * must be read before the next Ask. The destructor closes the input first, then drains the output
 * until it ends, and reaps the child last.
 */
#include "support/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/Deadline.h"

extern char** environ;

namespace tolvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::runtime_error("PeerProcess: " + what + ": " + std::strerror(error));
}

}  // namespace

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) < 0) Fail("pipe2", errno);
  if (::pipe2(out, O_CLOEXEC) < 0) {
    // Saved first because the close calls may change errno.
    const int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    Fail("pipe2", error);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so the child keeps 0 and 1 while the original pipe
  // ends close at exec. If it inherited the write end of its own input, it would never see end of
  // file there.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn returns the error number instead of setting errno, and takes args[0] as a path
  // without searching PATH.
  const int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed here by now, so this process holds no writer that would keep
  // fromChild_ from reaching end of file.
  toChild_ = in[1];
  fromChild_ = out[0];
  if (error != 0) {
    ::close(toChild_);
    ::close(fromChild_);
    pid_ = -1;
    Fail("cannot start " + argv[0], error);
  }
  // A child that dies must not take the test with it through SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
}

PeerProcess::~PeerProcess() {
  ::close(toChild_);
  if (pid_ >= 0) {
    // Its input is closed, so it is on its way out; its output reaches end of file as it exits.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (!ended) {
      pollfd p{fromChild_, POLLIN, 0};
      const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char chunk[4096];
      // What is read is thrown away; reading it lets a child blocked on a full pipe go on to its
      // exit.
      ended = ::read(fromChild_, chunk, sizeof chunk) == 0;
    }
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(fromChild_);
}

std::optional<std::string> PeerProcess::ReadLine(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    // One read can bring several lines, so the buffer is searched before waiting: "ab\ncd\n" gives
    // "ab" now and "cd" on the next call without a poll.
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd p{fromChild_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

void PeerProcess::Signal(int number) {
  // A pid of -1 would make kill signal every process it may reach.
  if (pid_ >= 0) ::kill(pid_, number);
}

std::string PeerProcess::Ask(const std::string& command, std::chrono::milliseconds bound) {
  const std::string line = command + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(toChild_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, writing to a child that has gone fails here and gives an empty answer.
    if (n <= 0) return "";
    done += static_cast<std::size_t>(n);
  }
  return ReadLine(bound).value_or("");
}

}  // namespace tolvane::testing
