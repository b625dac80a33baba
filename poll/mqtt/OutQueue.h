// The messages on their way to the broker: those waiting, in order, and those handed to the
// connection and not yet acknowledged ("in flight"). Bounded: past the bound the oldest waiting
// message goes and is counted, except a retained state, which only a newer one of its topic
// replaces. A message in flight when the connection drops goes back to the front, so it is sent
// again, in its place, on the next connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "poll/mqtt/Transport.h"

namespace tolvane::mqtt {

class OutQueue {
 public:
  using Ticket = std::uint64_t;

  // `bound` waiting messages at most; 0 keeps none.
  explicit OutQueue(std::size_t bound) : bound_(bound) {}

  // Queues at the back; a waiting state of the same topic is replaced. Returns how many waiting
  // messages went for room (the one just given among them when nothing older can go).
  std::size_t Push(Message message);

  bool HasWaiting() const { return !waiting_.empty(); }
  std::size_t WaitingCount() const { return waiting_.size(); }
  std::size_t InFlightCount() const { return inFlight_.size(); }
  std::uint64_t Dropped() const { return dropped_; }

  // The front waiting message, now in flight under the ticket returned. Only when HasWaiting().
  std::pair<Ticket, const Message*> Send();
  // The broker has it (or, at QoS 0, the socket took it). Unknown tickets are ignored.
  void Done(Ticket ticket);
  // A message the connection did not take after all: back to the front.
  void Unsend(Ticket ticket);
  // Every message in flight back to the front, in the order they were queued.
  void Requeue();
  // Removes the retained states, in flight or waiting: the connection sends the latest of each
  // itself when it is back.
  void DropStates();

 private:
  bool DropOldest();

  std::size_t bound_;
  std::deque<Message> waiting_;
  // Sent from the front in order, so the tickets' order is the order of arrival.
  std::map<Ticket, Message> inFlight_;
  Ticket nextSent_ = 1;
  std::uint64_t dropped_ = 0;
};

}  // namespace tolvane::mqtt
