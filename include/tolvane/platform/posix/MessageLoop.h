// The host's user-interface thread: one poll-based loop that watches file descriptors and runs
// timers and posted work, one handler at a time, on the thread that runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tolvane::posix {

class MessageLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Handler = std::function<void()>;
  // Called with the poll revents (POLLIN, POLLOUT, POLLHUP, POLLERR...) that fired.
  using FdHandler = std::function<void(short revents)>;
  using Id = std::uint64_t;  // 0 is never a valid id

  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Watches fd for the poll events given; the handler runs on the loop while they fire.
  Id Watch(int fd, short events, FdHandler handler);
  void ChangeWatch(Id watch, short events);
  // Safe to call from inside any handler, the watch's own included.
  void Unwatch(Id watch);

  // One-shot timer on the monotonic clock.
  Id After(std::chrono::nanoseconds delay, Handler handler);
  Id At(Clock::time_point due, Handler handler);
  void Cancel(Id timer);

  // Runs handler on the loop thread at its next turn. Safe from any thread (wakes the loop).
  void Post(Handler handler);

  // Runs handlers until condition() holds (checked before waiting and after every handler) or
  // the deadline passes; returns whether the condition held.
  bool RunUntil(const std::function<bool()>& condition, Clock::time_point deadline);
  // Runs handlers for the given time.
  void RunFor(std::chrono::nanoseconds duration);
  // Runs until Stop(), which any handler or thread may call.
  void Run();
  void Stop();
  // One turn: waits at most timeout for something to do, runs what is due; false if nothing ran.
  bool RunOnce(std::chrono::nanoseconds timeout);

  Clock::time_point Now() const { return Clock::now(); }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tolvane::posix
