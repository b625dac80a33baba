#include "platform/loop/TimerQueue.h"

namespace tolvane::loop {

void TimerQueue::Add(Id id, TimePoint due, Handler handler) {
  timers_.emplace(std::make_pair(due, id), std::move(handler));
  due_.emplace(id, due);
}

void TimerQueue::Cancel(Id id) {
  const auto found = due_.find(id);
  if (found == due_.end()) return;
  timers_.erase(std::make_pair(found->second, id));
  due_.erase(found);
}

std::optional<TimerQueue::TimePoint> TimerQueue::NextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

std::optional<TimerQueue::Handler> TimerQueue::TakeDue(TimePoint now, Id lastSet) {
  // Timers set during the turn with a due time already past are the only ones passed over.
  for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now; ++it) {
    const Id id = it->first.second;
    if (id > lastSet) continue;
    Handler handler = std::move(it->second);
    timers_.erase(it);
    due_.erase(id);
    return handler;
  }
  return std::nullopt;
}

}  // namespace tolvane::loop
