/*
 * Keeps two maps in step: one ordered by due time, the other giving Cancel the due time it needs
 * to rebuild that key.
 */
#include "platform/loop/TimerQueue.h"

namespace tolvane::loop {

void TimerQueue::Add(Id id, TimePoint due, Handler&& handler) {
  timers_.emplace(std::make_pair(due, id), std::move(handler));
  due_.emplace(id, due);
}

void TimerQueue::Cancel(Id id) {
  const auto found = due_.find(id);
  if (found == due_.end()) return;
  timers_.erase(std::make_pair(found->second, id));
  due_.erase(found);
}

}  // namespace tolvane::loop
