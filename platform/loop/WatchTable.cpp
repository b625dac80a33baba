#include "platform/loop/WatchTable.h"

#include <algorithm>
#include <utility>

namespace tolvane::loop {

void WatchTable::Add(Id id, int fd, unsigned interest, FdHandler&& handler) {
  watches_.emplace(id, Watch{fd, interest, std::move(handler)});
  byFd_[fd].push_back(id);
}

bool WatchTable::Change(Id id, unsigned interest) {
  Watch* watch = Find(id);
  if (watch == nullptr || watch->interest == interest) return false;
  watch->interest = interest;
  return true;
}

std::optional<int> WatchTable::Remove(Id id) {
  auto node = watches_.extract(id);
  if (!node) return std::nullopt;
  const int fd = node.mapped().fd;
  const auto ids = byFd_.find(fd);
  std::erase(ids->second, id);
  if (ids->second.empty()) byFd_.erase(ids);
  // The handler that removed it may be its own, still running: the node keeps it in place.
  if (calling_ > 0) retired_.push_back(std::move(node));
  return fd;
}

std::optional<WatchTable::FdHandler> WatchTable::Take(Id id) {
  Watch* watch = Find(id);
  if (watch == nullptr) return std::nullopt;
  FdHandler handler = std::move(watch->handler);
  Remove(id);
  return handler;
}

void WatchTable::Release() {
  // Swapped out first: what a handler captured may unwatch others as it goes.
  std::vector<Watches::node_type> gone;
  gone.swap(retired_);
}

}  // namespace tolvane::loop
