// The event loop that ports and timers stand on: descriptors watched for readiness, one-shot
// timers on a monotonic clock, and work posted from any thread. The epoll loop, the fake loop of
// the tests and the adapters for other hosts' loops (Qt, asyncio) implement it and nothing else.
//
// Contract, for every implementation:
// - Handlers run on the loop's thread, one at a time, each to its end; none ever runs from inside
//   a call into the loop (Watch, At, Post... only register and return).
// - Posted handlers run in the order posted. Timers run no earlier than their due time; timers
//   due at the same moment run in the order they were set.
// - A watch's handler is called while its descriptor is ready for what it is watched for (level,
//   as poll(2) reports it). A hang-up or error is reported as kHangUp where the loop can tell, and
//   always also as kReadable to a watch for reading, so that the read tells what happened.
// - Unwatch and Cancel are safe from any handler, their own included: once they return, the
//   handler does not run again. ChangeWatch takes effect from the next time the loop waits.
// - Ids are never 0 and never reused by one loop; unknown ids are ignored.
// - A handler that throws ends the loop's turn there, with its own bookkeeping done (its timer
//   or post is gone, its watch is as it left it); what the turn had not run yet runs at a later
//   turn, once and in its order. The exception reaches the code that runs the loop (see each
//   loop for how), never the dispatch of another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace tolvane {

// The loop's own system calls failed: the process is out of resources.
inline constexpr int kLoopFailure = 8000;

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Handler = std::function<void()>;
  using Id = std::uint64_t;

  // What a descriptor is watched for, or found ready for: a bit set.
  static constexpr unsigned kReadable = 1;
  static constexpr unsigned kWritable = 2;
  static constexpr unsigned kHangUp = 4;
  using FdHandler = std::function<void(unsigned ready)>;

  virtual ~EventLoop() = default;

  // Watches fd for kReadable and/or kWritable; the handler is told what fd is ready for.
  virtual Id Watch(int fd, unsigned interest, FdHandler handler) = 0;
  virtual void ChangeWatch(Id watch, unsigned interest) = 0;
  virtual void Unwatch(Id watch) = 0;

  // One-shot timer; a due time already past runs at the loop's next turn.
  virtual Id At(TimePoint due, Handler handler) = 0;
  Id After(Clock::duration delay, Handler handler) { return At(Now() + delay, std::move(handler)); }
  virtual void Cancel(Id timer) = 0;

  // Runs handler on the loop's thread, after the handler running now. The one member that is safe
  // from any thread; it wakes a loop that is waiting.
  virtual void Post(Handler handler) = 0;

  // The loop's clock: monotonic, and manual in the fake loop.
  virtual TimePoint Now() const = 0;
};

}  // namespace tolvane
