// What every event loop of tolvane shares, whatever it waits with: the id counter, the watches,
// the timer queue and the posted work. A loop composes one core and adds only what is its own:
// how it learns that descriptors are ready and that time has passed (epoll, Qt's notifiers,
// asyncio's callbacks, a test's script), and when it runs what is due.
//
// A handler that throws. The loop takes each timer and each posted handler out of its queue
// before running it, and keeps a watch's handler alive while it runs, so the handler's own
// bookkeeping is complete whatever it does. The exception ends the turn at once: what the turn
// had not run yet stays queued or ready and runs at a later turn, once, in its order. It then
// leaves by the call that runs the loop: EpollLoop's and FakeLoop's run methods throw it; a loop
// that runs inside another's dispatch (Qt's, asyncio's) catches it where its host called in,
// once its own state is settled, and hands it to its host's way of telling the code that runs
// that loop (QtLoop::Exec, asyncio's exception handler), never into the host's dispatch.
#pragma once

#include <utility>

#include "platform/loop/PostQueue.h"
#include "platform/loop/TimerQueue.h"
#include "platform/loop/WatchTable.h"
#include "tolvane/platform/EventLoop.h"

namespace tolvane::loop {

struct LoopCore {
  using Id = EventLoop::Id;

  // New ids, never 0 and never reused, for watches and timers alike.
  Id Watch(int fd, unsigned interest, EventLoop::FdHandler&& handler) {
    watches.Add(++lastId, fd, interest, std::move(handler));
    return lastId;
  }
  Id At(EventLoop::TimePoint due, EventLoop::Handler&& handler) {
    timers.Add(++lastId, due, std::move(handler));
    return lastId;
  }

  WatchTable watches;
  TimerQueue timers;
  PostQueue posted;  // the one member any thread may use
  Id lastId = 0;
};

}  // namespace tolvane::loop
