// Work posted to a loop, from any thread, run on the loop's own in the order posted. One lock,
// held only to add or take one handler: a handler never runs under it, so it may post again.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::loop {

class PostQueue {
 public:
  using Handler = EventLoop::Handler;

  // Queues handler. True when the loop must be told (woken, or a drain scheduled on its host):
  // the first post since the loop last found the queue empty.
  bool Push(Handler&& handler) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(handler));
    return !std::exchange(told_, true);
  }
  // The handler posted first, taken out; none when the queue is empty, and then the next Push
  // is true again.
  std::optional<Handler> Take() {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) {
      told_ = false;
      return std::nullopt;
    }
    std::optional<Handler> taken(std::move(posted_.front()));
    posted_.pop_front();
    return taken;
  }
  // For a loop that drains in batches, once a batch is done: whether work is still queued. When
  // none is, the next Push is true again.
  bool StillQueued();

  bool Empty() const {
    std::lock_guard lock(mutex_);
    return posted_.empty();
  }
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Handler> posted_;
  bool told_ = false;  // a Push said true and the loop has not found the queue empty since
};

}  // namespace tolvane::loop
