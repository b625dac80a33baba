#include "tolvane/platform/posix/EpollLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/port/PollReadiness.h"
#include "platform/posix/loop/EpollSet.h"
#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {

namespace {

using namespace std::chrono_literals;
using port::PollEvents;
using port::RaiseLoopFailure;
using port::Readiness;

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
  // A watch added since the loop last waited is not told of that wait's answer.
  static constexpr unsigned kNotWaitedFor = ~0u;
  struct Watching {
    int fd;
    unsigned interest;
    unsigned waitedFor;  // its interest when the loop last waited
    FdHandler handler;
  };
  struct Descriptor {
    std::vector<Id> watches;  // in the order they were made
    bool changed = false;
  };
  using Watches = std::unordered_map<Id, Watching>;

  EpollSet set;
  int wakeFd = -1;
  Id lastId = 0;
  Watches watches;
  std::unordered_map<int, Descriptor> descriptors;
  // Descriptors whose watches changed since the loop last waited; the kernel hears of them
  // before the next wait.
  std::vector<int> changed;
  // The watch whose handler runs, and its entry if the handler unwatched it: kept until the
  // handler returns.
  Id dispatching = 0;
  Watches::node_type retired;
  std::vector<Id> toDispatch;

  // The thread inside a run method, if any: what it posts is seen before the next wait, so it
  // need not wake the loop.
  std::atomic<std::thread::id> runner{};
  // The thread's own timer slack while a run has it at 1 ns.
  std::optional<int> savedSlack;
  // Keyed by (due, id) so that timers due at the same moment run in the order they were set.
  std::map<std::pair<Clock::time_point, Id>, Handler> timers;
  std::map<Id, Clock::time_point> timerDue;

  std::mutex postedMutex;
  std::deque<Handler> posted;
  std::atomic<bool> stopRequested{false};

  Id NextId() { return ++lastId; }

  void Wake() const {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
    [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
  }

  void DrainWake() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wakeFd, &count, sizeof count);
  }

  bool HasPosted() {
    std::lock_guard lock(postedMutex);
    return !posted.empty();
  }

  std::optional<Handler> TakePosted() {
    std::lock_guard lock(postedMutex);
    if (posted.empty()) return std::nullopt;
    Handler handler = std::move(posted.front());
    posted.pop_front();
    return handler;
  }

  void MarkChanged(int fd) {
    Descriptor& descriptor = descriptors[fd];
    if (descriptor.changed) return;
    descriptor.changed = true;
    changed.push_back(fd);
  }

  // What the watches of changed descriptors want, to the kernel; from now on each watch is told
  // what it is watched for now.
  void ApplyChanges() {
    while (!changed.empty()) {
      const int fd = changed.back();
      const auto found = descriptors.find(fd);
      if (found->second.watches.empty()) {
        set.Remove(fd);
        descriptors.erase(found);
        changed.pop_back();
        continue;
      }
      unsigned interest = 0;
      for (const Id id : found->second.watches) {
        Watching& watching = watches.find(id)->second;
        watching.waitedFor = watching.interest;
        interest |= watching.interest;
      }
      set.Set(fd, PollEvents(interest));
      found->second.changed = false;
      changed.pop_back();
    }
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
    const auto entry = descriptors.find(found.fd);
    if (entry == descriptors.end()) return;
    // Entries stay in place while handlers run (only ApplyChanges erases them), but a handler
    // may change the list.
    Descriptor& descriptor = entry->second;
    toDispatch.assign(descriptor.watches.begin(), descriptor.watches.end());
    for (const Id id : toDispatch) {
      if (finished()) return;
      const auto watching = watches.find(id);
      // An earlier handler of this turn may have unwatched it.
      if (watching == watches.end() || watching->second.waitedFor == kNotWaitedFor) continue;
      const unsigned ready = Readiness(found.revents, watching->second.waitedFor);
      if (ready == 0) continue;
      ran = true;
      dispatching = id;
      watching->second.handler(ready);
      dispatching = 0;
      retired = {};
    }
    // A descriptor that is not open never becomes ready: the watches told so are dropped (one
    // made meanwhile may be for a new descriptor under the same number).
    if (found.revents & POLLNVAL) {
      for (const Id id : toDispatch) {
        const auto told = watches.find(id);
        if (told == watches.end() || told->second.waitedFor == kNotWaitedFor) continue;
        watches.erase(told);
        auto& ids = descriptor.watches;
        ids.erase(std::find(ids.begin(), ids.end(), id));
      }
      MarkChanged(found.fd);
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
    if (HasPosted()) wait = std::chrono::nanoseconds::zero();
    if (!timers.empty()) {
      const auto untilTimer = timers.begin()->first.first - Clock::now();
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
    while (!timers.empty() && timers.begin()->first.first <= now && !finished()) {
      auto first = timers.begin();
      Handler handler = std::move(first->second);
      timerDue.erase(first->first.second);
      timers.erase(first);
      ran = true;
      handler();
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
      auto handler = TakePosted();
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
    // A handler's exception may have left in the middle of a dispatch.
    state_.dispatching = 0;
    state_.retired = {};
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
  const Id id = state_->NextId();
  state_->watches.emplace(id,
                          State::Watching{fd, interest, State::kNotWaitedFor, std::move(handler)});
  state_->descriptors[fd].watches.push_back(id);
  state_->MarkChanged(fd);
  return id;
}

void EpollLoop::ChangeWatch(Id watch, unsigned interest) {
  auto found = state_->watches.find(watch);
  if (found == state_->watches.end() || found->second.interest == interest) return;
  found->second.interest = interest;
  state_->MarkChanged(found->second.fd);
}

void EpollLoop::Unwatch(Id watch) {
  auto node = state_->watches.extract(watch);
  if (!node) return;
  const int fd = node.mapped().fd;
  auto& ids = state_->descriptors[fd].watches;
  ids.erase(std::find(ids.begin(), ids.end(), watch));
  // Now, while the descriptor is still open: once it is closed, its registration could not be
  // told from that of a new descriptor under the same number.
  if (ids.empty()) state_->set.Remove(fd);
  state_->MarkChanged(fd);
  // A handler that unwatches itself is still running.
  if (watch == state_->dispatching) state_->retired = std::move(node);
}

EpollLoop::Id EpollLoop::At(TimePoint due, Handler handler) {
  const Id id = state_->NextId();
  state_->timers.emplace(std::make_pair(due, id), std::move(handler));
  state_->timerDue.emplace(id, due);
  return id;
}

void EpollLoop::Cancel(Id timer) {
  auto found = state_->timerDue.find(timer);
  if (found == state_->timerDue.end()) return;
  state_->timers.erase(std::make_pair(found->second, timer));
  state_->timerDue.erase(found);
}

void EpollLoop::Post(Handler handler) {
  {
    std::lock_guard lock(state_->postedMutex);
    state_->posted.push_back(std::move(handler));
  }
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
