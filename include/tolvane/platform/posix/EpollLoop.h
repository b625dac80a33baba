// The host's user-interface thread on Linux: the event loop over epoll(7), level-triggered, with
// an eventfd that posts from other threads wake. A program that owns its loop runs it with the
// members below the interface; everything else is given the loop as an EventLoop.
//
// Readiness becomes the interface's bits as poll(2) reports it: POLLIN kReadable, POLLOUT
// kWritable; POLLHUP, POLLERR and POLLNVAL kHangUp, also reported as kReadable to a watch for
// reading. A watch whose descriptor is not open when the loop next waits (POLLNVAL) is told once
// and then dropped. Unwatch a descriptor before closing it: once closed, the kernel forgets it
// without a word (its watch is not called again), or goes on reporting its file while another
// descriptor keeps that open. A descriptor epoll cannot watch (a regular file) is ready whenever
// the loop waits, as poll says. The kernel's set is shared with a child made by fork: run no loop
// of the parent's there.
//
// Timers run when due, not up to 50 us later: while a run method runs, the thread has 1 ns of
// timer slack, and its own slack comes back when the method returns.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::posix {

class EpollLoop final : public EventLoop {
 public:
  // Raises kLoopFailure when the wake-up descriptor cannot be made.
  EpollLoop();
  ~EpollLoop() override;
  EpollLoop(const EpollLoop&) = delete;
  EpollLoop& operator=(const EpollLoop&) = delete;

  Id Watch(int fd, unsigned interest, FdHandler handler) override;
  void ChangeWatch(Id watch, unsigned interest) override;
  void Unwatch(Id watch) override;
  Id At(TimePoint due, Handler handler) override;
  void Cancel(Id timer) override;
  void Post(Handler handler) override;
  TimePoint Now() const override { return Clock::now(); }

  // Running, on the thread that owns the loop, never from inside one of its handlers: that
  // throws std::logic_error. A handler that must wait for something returns, and what comes
  // after goes on from a later handler. What a handler throws leaves the run method that ran
  // it; run the loop again and the rest of that turn runs then.
  //
  // Runs handlers until condition() holds (checked before waiting and after every handler) or
  // the deadline passes; returns whether the condition held.
  bool RunUntil(const std::function<bool()>& condition, TimePoint deadline);
  // Runs handlers for the given time.
  void RunFor(Clock::duration duration);
  // Runs until Stop(), which any handler or thread may call.
  void Run();
  void Stop();
  // One turn: waits at most timeout for something to do, runs what is due; false if nothing ran.
  bool RunOnce(Clock::duration timeout);

 private:
  struct State;
  class Running;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::posix
