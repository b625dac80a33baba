// The event loop contract run against the poll loop (on socket pairs) and the fake loop (on
// scripted readiness).
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "platform/fake/FakeLoop.h"
#include "support/LoopContract.h"
#include "tolvane/platform/posix/PollLoop.h"

namespace tolvane::testing {
namespace {

class PollLoopDriver : public LoopDriver {
 public:
  ~PollLoopDriver() override {
    for (const auto& [fd, far] : pairs_) {
      ::close(fd);
      if (far >= 0) ::close(far);
    }
  }
  EventLoop& Loop() override { return loop_; }
  bool RunUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) override {
    return loop_.RunUntil(condition, loop_.Now() + bound);
  }
  int NewDescriptor() override {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair failed";
      return -1;
    }
    pairs_[ends[0]] = ends[1];
    return ends[0];
  }
  void MakeReadable(int fd) override {
    const char byte = 1;
    EXPECT_EQ(::write(pairs_.at(fd), &byte, 1), 1);
  }
  void Drain(int fd) override {
    char chunk[256];
    while (::read(fd, chunk, sizeof chunk) > 0) {
    }
  }
  void HangUp(int fd) override {
    ::close(pairs_.at(fd));
    pairs_.at(fd) = -1;
  }

 private:
  posix::PollLoop loop_;
  std::map<int, int> pairs_;  // descriptor given out -> its far end
};

class FakeLoopDriver : public LoopDriver {
 public:
  EventLoop& Loop() override { return loop_; }
  bool RunUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) override {
    const auto deadline = loop_.Now() + bound;
    for (;;) {
      loop_.RunPending();
      if (condition()) return true;
      const auto next = loop_.NextDue();
      if (next && *next <= deadline) {
        loop_.Advance(*next - loop_.Now());
        continue;
      }
      // Nothing is due on the manual clock: only another thread's post can bring more.
      if (loop_.WaitForPost(bound)) continue;
      loop_.Advance(deadline - loop_.Now());
      return condition();
    }
  }
  int NewDescriptor() override {
    const int fd = nextFd_++;
    levels_[fd] = EventLoop::kWritable;
    loop_.SetReady(fd, levels_[fd]);
    return fd;
  }
  void MakeReadable(int fd) override { Set(fd, levels_.at(fd) | EventLoop::kReadable); }
  void Drain(int fd) override { Set(fd, levels_.at(fd) & ~EventLoop::kReadable); }
  void HangUp(int fd) override { Set(fd, levels_.at(fd) | EventLoop::kHangUp); }

 private:
  void Set(int fd, unsigned level) {
    levels_.at(fd) = level;
    loop_.SetReady(fd, level);
  }
  fake::FakeLoop loop_;
  std::map<int, unsigned> levels_;
  int nextFd_ = 100;
};

INSTANTIATE_TEST_SUITE_P(
    Loops, EventLoopContract,
    ::testing::Values(
        LoopDriverMaker{"PollLoop", [] { return std::make_unique<PollLoopDriver>(); }},
        LoopDriverMaker{"FakeLoop", [] { return std::make_unique<FakeLoopDriver>(); }}),
    LoopDriverName);

}  // namespace
}  // namespace tolvane::testing
