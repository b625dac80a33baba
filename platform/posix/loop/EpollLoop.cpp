#include "tolvane/platform/posix/EpollLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loop/LoopCore.h"
#include "platform/loop/PollReadiness.h"
#include "platform/posix/loop/EpollSet.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {

namespace {

using namespace std::chrono_literals;
using loop::PollEvents;
using loop::RaiseLoopFailure;
using loop::Readiness;

// Posted handlers one turn runs at most before the loop looks at its descriptors and timers
// again: enough for what a turn's replies post and what that posts in turn, few enough that work
// which posts itself forever starves nothing.
constexpr int kPostedPerTurn = 512;

// The kernel lets a timed wait end up to the larger of 0.1% of it and the thread's timer slack
// late. Below 50 ms the default slack (50 us) is the larger, and a frame gap of 1.75 ms would be
// held 3% long; the loop then runs its thread with 1 ns of slack.
constexpr auto kSlackMatters = 50ms;

}  // namespace

struct EpollLoop::State {
  EpollSet set;
  int wakeFd = -1;
  loop::LoopCore core;
  // Descriptors whose watches changed since the loop last waited; the kernel hears of them
  // before the next wait.
  std::vector<int> changed;
  std::vector<Id> toDispatch;

  // The thread inside a run method, if any: what it posts is seen before the next wait, so it
  // need not wake the loop.
  std::atomic<std::thread::id> runner{};
  // The thread's own timer slack while a run has it at 1 ns.
  std::optional<int> savedSlack;
  std::atomic<bool> stopRequested{false};

  void Wake() const {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
  }

  void DrainWake() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wakeFd, &count, sizeof count);
  }

  void MarkChanged(int fd) {
    // A descriptor named twice is only looked at twice.
    if (changed.empty() || changed.back() != fd) changed.push_back(fd);
  }

  // What the watches of changed descriptors want, to the kernel; from now on each watch is told
  // what it is watched for now.
  void ApplyChanges() {
    for (const int fd : changed) {
      const std::vector<Id>& ids = core.watches.On(fd);
      if (ids.empty()) {
        set.Remove(fd);
        continue;
      }
      unsigned interest = 0;
      for (const Id id : ids) {
        loop::WatchTable::Watch& watch = *core.watches.Find(id);
        watch.registered = watch.interest;
        interest |= watch.interest;
      }
      set.Set(fd, PollEvents(interest));
    }
    changed.clear();
  }

  // Exact timer wake-ups for the rest of the run; the thread's own slack comes back after it.
  void ExactWakeups() {
    if (savedSlack) return;
    const int slack = ::prctl(PR_GET_TIMERSLACK);
    savedSlack = slack;
    if (slack > 1) ::prctl(PR_SET_TIMERSLACK, 1UL);
  }

  void RestoreSlack() {
    if (savedSlack && *savedSlack > 1) {
      ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(*savedSlack));
    }
    savedSlack.reset();
  }

  // Tells the watches of one descriptor what it was found ready for, until `finished` holds.
  template <typename Finished>
  void Dispatch(const EpollSet::Ready& found, const Finished& finished, bool& ran) {
    const std::vector<Id>& ids = core.watches.On(found.fd);
    if (ids.empty()) return;
    // A handler may change the list.
    toDispatch.assign(ids.begin(), ids.end());
    // A descriptor that is not open never becomes ready: each watch is told once and dropped
    // (one made meanwhile may be for a new descriptor under the same number). The kernel is
    // asked again, so that those this turn does not reach are told at the next.
    const bool notOpen = (found.revents & POLLNVAL) != 0;
    if (notOpen) MarkChanged(found.fd);
    for (const Id id : toDispatch) {
      if (finished()) return;
      loop::WatchTable::Watch* watch = core.watches.Find(id);
      // An earlier handler of this turn may have unwatched it.
      if (watch == nullptr || watch->registered == loop::WatchTable::kUnregistered) continue;
      const unsigned ready = Readiness(found.revents, watch->registered);
      if (ready == 0) continue;
      ran = true;
      if (notOpen) {
        (*core.watches.Take(id))(ready);
      } else {
        core.watches.Call(*watch, ready);
      }
    }
  }

  // One turn: waits at most `timeout` for work, then runs what is due. `done` (may be empty) is
  // asked after every handler and ends the turn early once it holds (then *doneHeld is set).
  // True if a handler ran.
  bool Turn(std::chrono::nanoseconds timeout, const std::function<bool()>& done,
            bool* doneHeld = nullptr) {
    // Each answer of `done` is taken once: a condition may consume what it looks at.
    bool held = false;
    const auto finished = [&done, &held] {
      if (!held) held = done && done();
      return held;
    };

    // Wait no longer than the next timer, and not at all while posted work waits.
    auto wait = timeout;
    if (!core.posted.Empty()) wait = std::chrono::nanoseconds::zero();
    if (const auto next = core.timers.NextDue()) {
      const auto untilTimer = *next - Clock::now();
      if (untilTimer < wait)
        wait = std::chrono::duration_cast<std::chrono::nanoseconds>(untilTimer);
    }
    if (wait > std::chrono::nanoseconds::zero() && wait < kSlackMatters) ExactWakeups();

    ApplyChanges();
    const std::span<const EpollSet::Ready> ready = set.Wait(wait);

    bool ran = false;
    // Timers due by now, earliest first; each is removed before it runs, so it may set itself
    // again.
    const auto now = Clock::now();
    while (core.timers.AnyDue(now) && !finished()) {
      auto handler = core.timers.TakeDue(now);
      ran = true;
      (*handler)();
    }

    for (std::size_t i = 0; i < ready.size() && !finished(); ++i) {
      if (ready[i].fd == wakeFd) {
        DrainWake();
      } else {
        Dispatch(ready[i], finished, ran);
      }
    }

    // Posted work last, so that what the handlers above post (and what that posts) runs in this
    // turn without another wait; the budget keeps work that posts itself from holding the turn.
    for (int n = 0; n < kPostedPerTurn && !finished(); ++n) {
      auto handler = core.posted.Take();
      if (!handler) break;
      ran = true;
      (*handler)();
    }
    if (held && doneHeld) *doneHeld = true;
    return ran;
  }
};

// Marks the loop as running on this thread for as long as a run method runs. Handlers never run
// the loop they run on: a handler that must wait returns and goes on from a later handler.
class EpollLoop::Running {
 public:
  explicit Running(State& state) : state_(state) {
    std::thread::id idle{};
    if (!state_.runner.compare_exchange_strong(idle, std::this_thread::get_id())) {
      throw std::logic_error("EpollLoop: run while it is already running (from a handler?)");
    }
  }
  ~Running() {
    state_.RestoreSlack();
    state_.runner.store(std::thread::id{});
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  State& state_;
};

EpollLoop::EpollLoop() : state_(std::make_unique<State>()) {
  state_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->wakeFd < 0) RaiseLoopFailure("eventfd");
  try {
    state_->set.Set(state_->wakeFd, POLLIN);
  } catch (...) {
    ::close(state_->wakeFd);
    throw;
  }
}

EpollLoop::~EpollLoop() {
  ::close(state_->wakeFd);
}

EpollLoop::Id EpollLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = state_->core.Watch(fd, interest, std::move(handler));
  state_->MarkChanged(fd);
  return id;
}

void EpollLoop::ChangeWatch(Id watch, unsigned interest) {
  if (state_->core.watches.Change(watch, interest)) {
    state_->MarkChanged(state_->core.watches.Find(watch)->fd);
  }
}

void EpollLoop::Unwatch(Id watch) {
  const auto fd = state_->core.watches.Remove(watch);
  if (!fd) return;
  // Now, while the descriptor is still open: once it is closed, its registration could not be
  // told from that of a new descriptor under the same number.
  if (state_->core.watches.On(*fd).empty()) state_->set.Remove(*fd);
  state_->MarkChanged(*fd);
}

EpollLoop::Id EpollLoop::At(TimePoint due, Handler handler) {
  return state_->core.At(due, std::move(handler));
}

void EpollLoop::Cancel(Id timer) {
  state_->core.timers.Cancel(timer);
}

void EpollLoop::Post(Handler handler) {
  state_->core.posted.Push(std::move(handler));
  if (state_->runner.load() != std::this_thread::get_id()) state_->Wake();
}

bool EpollLoop::RunOnce(Clock::duration timeout) {
  const Running running(*state_);
  return state_->Turn(timeout, {});
}

bool EpollLoop::RunUntil(const std::function<bool()>& condition, TimePoint deadline) {
  const Running running(*state_);
  if (condition()) return true;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    bool held = false;
    state_->Turn(left, condition, &held);
    if (held) return true;
    // Asked again before waiting: another thread or the clock may have changed what it sees.
    if (condition()) return true;
  }
}

void EpollLoop::RunFor(Clock::duration duration) {
  const auto deadline = Clock::now() + duration;
  RunUntil([] { return false; }, deadline);
}

void EpollLoop::Run() {
  const Running running(*state_);
  State& s = *state_;
  const auto stopped = [&s] { return s.stopRequested.load(); };
  while (!stopped()) s.Turn(std::chrono::hours(24), stopped);
  s.stopRequested.store(false);
}

void EpollLoop::Stop() {
  state_->stopRequested.store(true);
  state_->Wake();
}

}  // namespace tolvane::posix
