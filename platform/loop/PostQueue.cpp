#include "platform/loop/PostQueue.h"

#include <utility>

namespace tolvane::loop {

bool PostQueue::Push(Handler handler) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(handler));
  return !std::exchange(told_, true);
}

std::optional<PostQueue::Handler> PostQueue::Take() {
  std::lock_guard lock(mutex_);
  if (posted_.empty()) {
    told_ = false;
    return std::nullopt;
  }
  Handler handler = std::move(posted_.front());
  posted_.pop_front();
  return handler;
}

bool PostQueue::StillQueued() {
  std::lock_guard lock(mutex_);
  if (!posted_.empty()) return true;
  told_ = false;
  return false;
}

bool PostQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return posted_.empty();
}

std::size_t PostQueue::Size() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

}  // namespace tolvane::loop
