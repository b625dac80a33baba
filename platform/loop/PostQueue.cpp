/*
 * Checks the queue and clears told_ under one lock, so no concurrent Push can slip in between
 * untold.
 */
#include "platform/loop/PostQueue.h"

namespace tolvane::loop {

bool PostQueue::StillQueued() {
  std::lock_guard lock(mutex_);
  if (!posted_.empty()) return true;
  told_ = false;
  return false;
}

std::size_t PostQueue::Size() const {
  std::lock_guard lock(mutex_);
  return posted_.size();
}

}  // namespace tolvane::loop
