// One-shot timers in the order they fall due: the earliest first, and timers due at the same
// moment in the order they were set. The queue only keeps them; the loop that owns it decides
// when to look, and takes each timer out before running it, so that a handler may cancel or set
// any timer, its own included.
#pragma once

#include <map>
#include <optional>
#include <utility>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::loop {

class TimerQueue {
 public:
  using Id = EventLoop::Id;
  using TimePoint = EventLoop::TimePoint;
  using Handler = EventLoop::Handler;

  // id is new to the queue (the loop's counter makes it).
  void Add(Id id, TimePoint due, Handler&& handler);
  // Unknown ids, and timers already taken, are ignored.
  void Cancel(Id id);

  bool Empty() const { return timers_.empty(); }
  // When the earliest timer is due, if one is set.
  std::optional<TimePoint> NextDue() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
  }
  bool AnyDue(TimePoint now) const {
    return !timers_.empty() && timers_.begin()->first.first <= now;
  }
  // Takes out the earliest timer due by `now` and set no later than `lastSet` (the id counter
  // when a turn began: what its handlers set waits for the next turn); none when none is.
  std::optional<Handler> TakeDue(TimePoint now, Id lastSet = ~Id{0}) {
    // Timers set during the turn with a due time already past are the only ones passed over.
    for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now; ++it) {
      const Id id = it->first.second;
      if (id > lastSet) continue;
      std::optional<Handler> taken(std::move(it->second));
      timers_.erase(it);
      due_.erase(id);
      return taken;
    }
    return std::nullopt;
  }

 private:
  // Keyed by (due, id), so that the first entry is always the next to run.
  std::map<std::pair<TimePoint, Id>, Handler> timers_;
  std::map<Id, TimePoint> due_;
};

}  // namespace tolvane::loop
