#include "platform/fake/FakeLoop.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvane::fake {

FakeLoop::Id FakeLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  return core_.Watch(fd, interest, std::move(handler));
}

void FakeLoop::ChangeWatch(Id watch, unsigned interest) {
  core_.watches.Change(watch, interest);
}

void FakeLoop::Unwatch(Id watch) {
  core_.watches.Remove(watch);
}

FakeLoop::Id FakeLoop::At(TimePoint due, Handler handler) {
  return core_.At(due, std::move(handler));
}

void FakeLoop::Cancel(Id timer) {
  core_.timers.Cancel(timer);
}

void FakeLoop::Post(Handler handler) {
  core_.posted.Push(std::move(handler));
  // Taken and let go, so that a waiter between its look at the queue and its wait is not missed.
  { std::lock_guard lock(waitMutex_); }
  postedChanged_.notify_all();
}

void FakeLoop::SetReady(int fd, unsigned ready) {
  if (ready == 0) {
    ready_.erase(fd);
  } else {
    ready_[fd] = ready;
  }
}

template <typename Rounds>
bool FakeLoop::Run(Rounds rounds) {
  if (running_) throw std::logic_error("FakeLoop: run from inside one of its own handlers");
  running_ = true;
  struct Leave {
    bool& running;
    ~Leave() { running = false; }
  } leave{running_};
  long ran = 0;
  rounds(ran);
  return ran > 0;
}

bool FakeLoop::RunPending() {
  return Run([this](long& ran) {
    while (Round(ran)) {
    }
  });
}

bool FakeLoop::RunRound() {
  return Run([this](long& ran) { Round(ran); });
}

void FakeLoop::Count(long& ran) const {
  if (++ran > kSettleBound) {
    throw std::logic_error(
        "FakeLoop: handlers never settle (a watch stays ready, or work keeps posting itself)");
  }
}

void FakeLoop::RunPosted(long& ran) {
  while (auto handler = core_.posted.Take()) {
    Count(ran);
    (*handler)();
  }
}

bool FakeLoop::Round(long& ran) {
  const long before = ran;
  // What is ready is taken as one look when the round starts, as a poll would: the changes this
  // round's handlers make count from the next round.
  std::vector<std::pair<Id, unsigned>> ready;
  for (const auto& [id, watch] : core_.watches.All()) {
    const auto level = ready_.find(watch.fd);
    if (level == ready_.end()) continue;
    unsigned bits = level->second & (watch.interest | kHangUp);
    if ((bits & kHangUp) && (watch.interest & kReadable)) bits |= kReadable;
    if (bits != 0) ready.emplace_back(id, bits);
  }
  // In the order the watches were made.
  std::sort(ready.begin(), ready.end());

  RunPosted(ran);
  // Each timer is followed by the work it posted, before the next one due.
  while (core_.timers.AnyDue(now_)) {
    auto handler = core_.timers.TakeDue(now_);
    Count(ran);
    (*handler)();
    RunPosted(ran);
  }

  for (const auto& [id, bits] : ready) {
    // One unwatched since the round started is passed over.
    loop::WatchTable::Watch* watch = core_.watches.Find(id);
    if (watch == nullptr) continue;
    Count(ran);
    core_.watches.Call(*watch, bits);
  }
  return ran > before;
}

void FakeLoop::Advance(Clock::duration duration) {
  if (duration < Clock::duration::zero()) {
    throw std::invalid_argument("FakeLoop: the clock only moves forward");
  }
  const TimePoint target = now_ + duration;
  RunPending();
  while (core_.timers.AnyDue(target)) {
    const TimePoint due = *core_.timers.NextDue();
    if (due > now_) now_ = due;
    RunPending();
  }
  now_ = target;
}

std::optional<FakeLoop::TimePoint> FakeLoop::NextDue() const {
  return core_.timers.NextDue();
}

bool FakeLoop::WaitForPost(std::chrono::nanoseconds bound) {
  std::unique_lock lock(waitMutex_);
  return postedChanged_.wait_for(lock, bound, [this] { return !core_.posted.Empty(); });
}

}  // namespace tolvane::fake
