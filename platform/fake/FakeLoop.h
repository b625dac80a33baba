// The event loop of the tests: a manual clock and scripted descriptors. Nothing runs until the
// test calls RunPending() or Advance(), so no handler of a component ever starts from inside a
// call into that component or while another handler runs.
//
// A descriptor is ready at the level SetReady gave it until changed (all descriptors start
// ready for nothing). A watch's handler runs while (ready & (interest | kHangUp)) != 0 and is
// told those bits, with kReadable added on a hang-up when it watches for reading. A handler that
// drains what it read says so with SetReady, as a real descriptor would stop being ready.
//
// A handler that throws ends the run method that ran it, with the clock where it stood: what
// was still due runs at the next.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/loop/LoopCore.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::fake {

class FakeLoop final : public EventLoop {
 public:
  // Handlers one RunPending() may run before it decides that they never settle (a watch that
  // stays ready and is never drained, work that posts itself forever) and throws logic_error.
  static constexpr long kSettleBound = 100000;

  Id Watch(int fd, unsigned interest, FdHandler handler) override;
  void ChangeWatch(Id watch, unsigned interest) override;
  void Unwatch(Id watch) override;
  Id At(TimePoint due, Handler handler) override;
  void Cancel(Id timer) override;
  // Safe from any thread.
  void Post(Handler handler) override;
  // Starts at the clock's epoch; only Advance moves it.
  TimePoint Now() const override { return now_; }

  // --- Scripting ---
  // The level fd is ready at from now on: kReadable, kWritable, kHangUp or 0.
  void SetReady(int fd, unsigned ready);
  // Runs, in rounds until a round finds nothing to do: the work posted (also what is posted
  // meanwhile) in posting order; the timers due by now, earliest first (ties in the order they
  // were set), each followed by the work it posted; then each watch found ready when the round
  // began (as a poll would have found it) and not unwatched since. Returns whether anything ran.
  // Throws std::logic_error after kSettleBound handlers, or when called from a handler.
  bool RunPending();
  // One round of RunPending, for a test that stops between what a handler did and the work it
  // posted (a read and its notice). Returns whether anything ran; throws as RunPending does.
  bool RunRound();
  // Moves the clock forward: every timer that falls due runs with the clock standing at its due
  // time, each followed by RunPending(). A negative duration throws std::invalid_argument.
  void Advance(Clock::duration duration);
  // When the earliest timer is due, if one is set.
  std::optional<TimePoint> NextDue() const;
  // Waits in real time, at most bound, until work has been posted (from another thread); the
  // manual clock stands still. Whether work waits.
  bool WaitForPost(std::chrono::nanoseconds bound);

 private:
  template <typename Rounds>
  bool Run(Rounds rounds);
  bool Round(long& ran);
  void RunPosted(long& ran);
  void Count(long& ran) const;

  loop::LoopCore core_;
  TimePoint now_{};
  bool running_ = false;
  std::map<int, unsigned> ready_;

  // Only for WaitForPost: the queue has its own lock.
  std::mutex waitMutex_;
  std::condition_variable postedChanged_;
};

}  // namespace tolvane::fake
