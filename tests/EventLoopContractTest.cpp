// The event loop contract run against the epoll loop (on socket pairs) and the fake loop (on
// scripted readiness).
#include <map>
#include <memory>

#include "platform/fake/FakeLoop.h"
#include "support/LoopContract.h"
#include "support/SocketPairs.h"
#include "tolvane/platform/posix/EpollLoop.h"

namespace tolvane::testing {
namespace {
namespace TOLVANE_TEST_FILE {

class EpollLoopDriver : public LoopDriver {
 public:
  EventLoop& Loop() override { return loop_; }
  bool RunUntil(const std::function<bool()>& condition, EventLoop::Clock::duration bound) override {
    return loop_.RunUntil(condition, loop_.Now() + bound);
  }
  int NewDescriptor() override { return sockets_.New(); }
  void MakeReadable(int fd) override { sockets_.MakeReadable(fd); }
  void Drain(int fd) override { sockets_.Drain(fd); }
  void HangUp(int fd) override { sockets_.HangUp(fd); }

 private:
  SocketPairs sockets_;  // declared first: the descriptors outlive the loop and its watches
  posix::EpollLoop loop_;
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
        LoopDriverMaker{"EpollLoop", [] { return std::make_unique<EpollLoopDriver>(); }},
        LoopDriverMaker{"FakeLoop", [] { return std::make_unique<FakeLoopDriver>(); }}),
    LoopDriverName);

}  // namespace TOLVANE_TEST_FILE
}  // namespace
}  // namespace tolvane::testing
