// The watches of one loop: what each descriptor is watched for and by whom, in the order the
// watches were made, and their handlers' lives. A watch removed while a handler of the loop runs
// (its own handler, say) keeps its handler until that handler returns, whichever way it ends.
// The table keeps no readiness: the loop asks its host and calls the handlers it finds ready.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "tolvane/platform/EventLoop.h"

namespace tolvane::loop {

class WatchTable {
 public:
  using Id = EventLoop::Id;
  using FdHandler = EventLoop::FdHandler;

  // A watch's registered interest before the loop first gave it to its host.
  static constexpr unsigned kUnregistered = ~0u;
  struct Watch {
    int fd;
    unsigned interest;
    FdHandler handler;
    // The interest the loop last gave its host for this watch; the table only keeps it.
    unsigned registered = kUnregistered;
  };

  // id is new to the table (the loop's counter makes it).
  void Add(Id id, int fd, unsigned interest, FdHandler&& handler);
  // Null for an unknown id.
  Watch* Find(Id id) {
    const auto found = watches_.find(id);
    return found == watches_.end() ? nullptr : &found->second;
  }
  // Sets what the watch is watched for; false when the id is unknown or nothing changed.
  bool Change(Id id, unsigned interest);
  // The descriptor the watch was on; none for an unknown id.
  std::optional<int> Remove(Id id);
  // Removes the watch and gives back its handler, to be told one last time (its descriptor is
  // not open). Not for a watch whose handler runs now.
  std::optional<FdHandler> Take(Id id);

  // The watches on fd, in the order made; empty when none is.
  const std::vector<Id>& On(int fd) const {
    const auto found = byFd_.find(fd);
    return found == byFd_.end() ? kNone : found->second;
  }
  // Every watch, in no order.
  const std::unordered_map<Id, Watch>& All() const { return watches_; }

  // Runs the handler of a watch of this table (as Find gave it), told `ready`.
  void Call(Watch& watch, unsigned ready) {
    ++calling_;
    struct Returned {
      WatchTable& table;
      ~Returned() {
        if (--table.calling_ == 0 && !table.retired_.empty()) table.Release();
      }
    } returned{*this};
    watch.handler(ready);
  }

 private:
  using Watches = std::unordered_map<Id, Watch>;
  inline static const std::vector<Id> kNone;

  // The handlers of watches removed while handlers ran, once none runs.
  void Release();

  Watches watches_;
  std::unordered_map<int, std::vector<Id>> byFd_;
  int calling_ = 0;  // handlers running: more than one only on a host that nests its loop
  std::vector<Watches::node_type> retired_;
};

}  // namespace tolvane::loop
