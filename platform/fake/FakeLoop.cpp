#include "platform/fake/FakeLoop.h"

namespace tolvane::fake {

void FakeLoop::Post(Handler handler) {
  posted_.emplace(nextId_++, std::move(handler));
}

FakeLoop::Id FakeLoop::At(std::int64_t dueMs, Handler handler) {
  const Id id = nextId_++;
  timers_.emplace(std::pair(dueMs, id), std::move(handler));
  timerDue_.emplace(id, dueMs);
  return id;
}

void FakeLoop::Cancel(Id timer) {
  const auto due = timerDue_.find(timer);
  if (due == timerDue_.end()) return;
  timers_.erase(std::pair(due->second, timer));
  timerDue_.erase(due);
}

bool FakeLoop::RunPending() {
  bool ran = false;
  while (!posted_.empty()) {
    // Taken out before it runs: the handler may post or cancel anything.
    Handler handler = std::move(posted_.begin()->second);
    posted_.erase(posted_.begin());
    handler();
    ran = true;
  }
  return ran;
}

void FakeLoop::Advance(std::int64_t ms) {
  const std::int64_t target = now_ + ms;
  RunPending();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    const auto [due, id] = timers_.begin()->first;
    Handler handler = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    timerDue_.erase(id);
    if (due > now_) now_ = due;
    handler();
    RunPending();
  }
  now_ = target;
}

}  // namespace tolvane::fake
