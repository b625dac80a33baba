#include "platform/fake/FakeLoop.h"

#include <stdexcept>
#include <vector>

namespace tolvane::fake {

FakeLoop::Id FakeLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = ++lastId_;
  watches_.emplace(id, Watching{fd, interest, std::move(handler)});
  return id;
}

void FakeLoop::ChangeWatch(Id watch, unsigned interest) {
  const auto found = watches_.find(watch);
  if (found != watches_.end()) found->second.interest = interest;
}

void FakeLoop::Unwatch(Id watch) {
  watches_.erase(watch);
}

FakeLoop::Id FakeLoop::At(TimePoint due, Handler handler) {
  const Id id = ++lastId_;
  timers_.emplace(std::pair(due, id), std::move(handler));
  timerDue_.emplace(id, due);
  return id;
}

void FakeLoop::Cancel(Id timer) {
  const auto due = timerDue_.find(timer);
  if (due == timerDue_.end()) return;
  timers_.erase(std::pair(due->second, timer));
  timerDue_.erase(due);
}

void FakeLoop::Post(Handler handler) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(handler));
  }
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
  for (;;) {
    Handler handler;
    {
      std::lock_guard lock(postedMutex_);
      if (posted_.empty()) break;
      // Taken out before it runs: the handler may post or cancel anything.
      handler = std::move(posted_.front());
      posted_.pop_front();
    }
    Count(ran);
    handler();
  }
}

bool FakeLoop::Round(long& ran) {
  const long before = ran;
  // What is ready is taken as one look when the round starts, as a poll would: the changes this
  // round's handlers make count from the next round.
  std::vector<std::pair<Id, unsigned>> ready;
  for (const auto& [id, watching] : watches_) {
    const auto level = ready_.find(watching.fd);
    if (level == ready_.end()) continue;
    unsigned bits = level->second & (watching.interest | kHangUp);
    if ((bits & kHangUp) && (watching.interest & kReadable)) bits |= kReadable;
    if (bits != 0) ready.emplace_back(id, bits);
  }

  RunPosted(ran);
  // Each timer is followed by the work it posted, before the next one due.
  while (!timers_.empty() && timers_.begin()->first.first <= now_) {
    const Id id = timers_.begin()->first.second;
    Handler handler = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    timerDue_.erase(id);
    Count(ran);
    handler();
    RunPosted(ran);
  }

  for (const auto& [id, bits] : ready) {
    const auto found = watches_.find(id);
    if (found == watches_.end()) continue;      // unwatched since the round started
    FdHandler handler = found->second.handler;  // a copy: the handler may unwatch itself
    Count(ran);
    handler(bits);
  }
  return ran > before;
}

void FakeLoop::Advance(Clock::duration duration) {
  if (duration < Clock::duration::zero()) {
    throw std::invalid_argument("FakeLoop: the clock only moves forward");
  }
  const TimePoint target = now_ + duration;
  RunPending();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    const TimePoint due = timers_.begin()->first.first;
    if (due > now_) now_ = due;
    RunPending();
  }
  now_ = target;
}

std::optional<FakeLoop::TimePoint> FakeLoop::NextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

bool FakeLoop::WaitForPost(std::chrono::nanoseconds bound) {
  std::unique_lock lock(postedMutex_);
  return postedChanged_.wait_for(lock, bound, [this] { return !posted_.empty(); });
}

}  // namespace tolvane::fake
