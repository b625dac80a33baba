/*
 * Moves each message from the waiting deque to the in-flight map and, by its ticket, out for good
 * or back to the front. Push applies the bound to waiting messages alone, so those in flight do
 * not count, and those put back by Unsend or Requeue may exceed it until the next Push.
 */
#include "poll/mqtt/OutQueue.h"

#include <algorithm>

namespace tolvane::mqtt {

std::size_t OutQueue::Push(Message message) {
  if (message.state) {
    // The newer state says all the older one did; it goes where the newer one stands.
    const auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const Message& m) {
      return m.state && *m.topic == *message.topic;
    });
    if (same != waiting_.end()) waiting_.erase(same);
  }
  waiting_.push_back(std::move(message));
  std::size_t dropped = 0;
  while (waiting_.size() > bound_ && DropOldest()) ++dropped;
  return dropped;
}

bool OutQueue::DropOldest() {
  // States are few (one per device at most), so the search stops soon.
  const auto oldest =
      std::find_if(waiting_.begin(), waiting_.end(), [](const Message& m) { return !m.state; });
  if (oldest == waiting_.end()) return false;
  waiting_.erase(oldest);
  ++dropped_;
  return true;
}

// The pointer stays good while other tickets come and go, since map nodes do not move, but ends
// with this ticket's own entry.
std::pair<OutQueue::Ticket, const Message*> OutQueue::Send() {
  const Ticket ticket = nextSent_++;
  auto [at, added] = inFlight_.emplace(ticket, std::move(waiting_.front()));
  waiting_.pop_front();
  return {ticket, &at->second};
}

void OutQueue::Done(Ticket ticket) {
  inFlight_.erase(ticket);
}

void OutQueue::Unsend(Ticket ticket) {
  const auto found = inFlight_.find(ticket);
  if (found == inFlight_.end()) return;
  waiting_.push_front(std::move(found->second));
  inFlight_.erase(found);
}

void OutQueue::Requeue() {
  // Going backwards keeps the order: tickets 5, 6, 7 are pushed to the front as 7, 6, 5, leaving 5
  // first.
  for (auto at = inFlight_.rbegin(); at != inFlight_.rend(); ++at) {
    waiting_.push_front(std::move(at->second));
  }
  inFlight_.clear();
}

void OutQueue::DropStates() {
  std::erase_if(waiting_, [](const Message& m) { return m.state; });
  std::erase_if(inFlight_, [](const auto& item) { return item.second.state; });
}

}  // namespace tolvane::mqtt
