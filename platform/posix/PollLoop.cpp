#include "tolvane/platform/posix/PollLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tolvane/platform/RuntimeFailure.h"

namespace tolvane::posix {

namespace {

[[noreturn]] void RaiseLoopFailure(const char* call) {
  throw RuntimeFailure(kLoopFailure,
                       std::string("Message loop: ") + call + ": " + std::strerror(errno));
}

timespec ToTimespec(std::chrono::nanoseconds wait) {
  if (wait < std::chrono::nanoseconds::zero()) wait = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((wait - seconds).count())};
}

short PollEvents(unsigned interest) {
  return static_cast<short>(((interest & EventLoop::kReadable) ? POLLIN : 0) |
                            ((interest & EventLoop::kWritable) ? POLLOUT : 0));
}

// What a descriptor polled for `events` was found ready for.
unsigned Readiness(const pollfd& polled) {
  unsigned ready = 0;
  if (polled.revents & POLLIN) ready |= EventLoop::kReadable;
  if (polled.revents & POLLOUT) ready |= EventLoop::kWritable;
  if (polled.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    ready |= EventLoop::kHangUp;
    // The read is what tells a reader how the line ended.
    if (polled.events & POLLIN) ready |= EventLoop::kReadable;
  }
  return ready;
}

}  // namespace

struct PollLoop::State {
  struct Watching {
    int fd;
    unsigned interest;
    FdHandler handler;
  };

  int wakeFd = -1;
  Id lastId = 0;
  std::map<Id, Watching> watches;
  // The poll set built from `watches`, kept between turns and rebuilt only after a change.
  std::vector<pollfd> pollSet;
  std::vector<Id> pollIds;
  bool pollSetStale = true;
  bool polledLastTurn = false;
  // The thread inside a run method, if any: what it posts is seen before the next wait, so it
  // need not wake the loop.
  std::atomic<std::thread::id> runner{};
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

  void BuildPollSet() {
    pollSet.clear();
    pollIds.clear();
    pollSet.push_back(pollfd{wakeFd, POLLIN, 0});
    for (const auto& [id, watching] : watches) {
      pollSet.push_back(pollfd{watching.fd, PollEvents(watching.interest), 0});
      pollIds.push_back(id);
    }
  }

  std::size_t PostedCount() {
    std::lock_guard lock(postedMutex);
    return posted.size();
  }

  // One turn: waits at most `timeout` for work, then runs what is due. `done` (may be empty) is
  // asked after every handler and ends the turn early once it holds (then *doneHeld is set).
  // True if a handler ran.
  bool Turn(std::chrono::nanoseconds timeout, const std::function<bool()>& done,
            bool* doneHeld = nullptr) {
    // Each answer of `done` is taken once: a condition may consume what it looks at.
    const auto finished = [&done, doneHeld] {
      const bool held = done && done();
      if (held && doneHeld) *doneHeld = true;
      return held;
    };

    // Wait no longer than the next timer, and not at all while posted work waits.
    auto wait = timeout;
    const bool postedWaiting = HasPosted();
    if (postedWaiting) wait = std::chrono::nanoseconds::zero();
    if (!timers.empty()) {
      const auto untilTimer = timers.begin()->first.first - Clock::now();
      if (untilTimer < wait)
        wait = std::chrono::duration_cast<std::chrono::nanoseconds>(untilTimer);
    }

    // Handlers only mark the kept set stale, so it stays as polled until this turn ends.
    if (pollSetStale) {
      BuildPollSet();
      pollSetStale = false;
    }
    // Work posted by the handlers of a turn that has just polled runs without another poll; the
    // turn after it polls again, so descriptors still have their turn at least every other time.
    const bool skipPoll = postedWaiting && polledLastTurn;
    polledLastTurn = !skipPoll;
    if (skipPoll) {
      for (auto& fd : pollSet) fd.revents = 0;
    } else {
      const timespec limit = ToTimespec(wait);
      if (::ppoll(pollSet.data(), pollSet.size(), &limit, nullptr) < 0) {
        if (errno != EINTR) RaiseLoopFailure("ppoll");
        for (auto& fd : pollSet) fd.revents = 0;
      }
    }
    if (pollSet[0].revents & POLLIN) DrainWake();

    bool ran = false;
    // Posted work first, but only what was there when the turn began: a handler that posts again
    // cannot starve the descriptors and timers.
    for (std::size_t n = PostedCount(); n > 0 && !finished(); --n) {
      auto handler = TakePosted();
      if (!handler) break;
      ran = true;
      (*handler)();
    }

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

    for (std::size_t i = 0; i < pollIds.size() && !finished(); ++i) {
      const short revents = pollSet[i + 1].revents;
      if (revents == 0) continue;
      // An earlier handler of this turn may have unwatched it.
      auto found = watches.find(pollIds[i]);
      if (found == watches.end()) continue;
      FdHandler handler = found->second.handler;  // a copy: the handler may unwatch itself
      ran = true;
      handler(Readiness(pollSet[i + 1]));
      // A descriptor that is not open never becomes ready; dropping it keeps poll from spinning.
      if (revents & POLLNVAL) {
        watches.erase(pollIds[i]);
        pollSetStale = true;
      }
    }
    return ran;
  }
};

namespace {

// Marks the loop as running on this thread for as long as a run method runs. Handlers never run
// the loop they run on: a handler that must wait returns and goes on from a later handler.
class Running {
 public:
  explicit Running(std::atomic<std::thread::id>& runner) : runner_(runner) {
    std::thread::id idle{};
    if (!runner_.compare_exchange_strong(idle, std::this_thread::get_id())) {
      throw std::logic_error("PollLoop: run while it is already running (from a handler?)");
    }
  }
  ~Running() { runner_.store(std::thread::id{}); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::atomic<std::thread::id>& runner_;
};

}  // namespace

PollLoop::PollLoop() : state_(std::make_unique<State>()) {
  state_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->wakeFd < 0) RaiseLoopFailure("eventfd");
}

PollLoop::~PollLoop() {
  ::close(state_->wakeFd);
}

PollLoop::Id PollLoop::Watch(int fd, unsigned interest, FdHandler handler) {
  const Id id = state_->NextId();
  state_->watches.emplace(id, State::Watching{fd, interest, std::move(handler)});
  state_->pollSetStale = true;
  return id;
}

void PollLoop::ChangeWatch(Id watch, unsigned interest) {
  auto found = state_->watches.find(watch);
  if (found == state_->watches.end() || found->second.interest == interest) return;
  found->second.interest = interest;
  state_->pollSetStale = true;
}

void PollLoop::Unwatch(Id watch) {
  if (state_->watches.erase(watch) > 0) state_->pollSetStale = true;
}

PollLoop::Id PollLoop::At(TimePoint due, Handler handler) {
  const Id id = state_->NextId();
  state_->timers.emplace(std::make_pair(due, id), std::move(handler));
  state_->timerDue.emplace(id, due);
  return id;
}

void PollLoop::Cancel(Id timer) {
  auto found = state_->timerDue.find(timer);
  if (found == state_->timerDue.end()) return;
  state_->timers.erase(std::make_pair(found->second, timer));
  state_->timerDue.erase(found);
}

void PollLoop::Post(Handler handler) {
  {
    std::lock_guard lock(state_->postedMutex);
    state_->posted.push_back(std::move(handler));
  }
  if (state_->runner.load() != std::this_thread::get_id()) state_->Wake();
}

bool PollLoop::RunOnce(Clock::duration timeout) {
  const Running running(state_->runner);
  return state_->Turn(timeout, {});
}

bool PollLoop::RunUntil(const std::function<bool()>& condition, TimePoint deadline) {
  const Running running(state_->runner);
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

void PollLoop::RunFor(Clock::duration duration) {
  const auto deadline = Clock::now() + duration;
  RunUntil([] { return false; }, deadline);
}

void PollLoop::Run() {
  const Running running(state_->runner);
  State& s = *state_;
  const auto stopped = [&s] { return s.stopRequested.load(); };
  while (!stopped()) s.Turn(std::chrono::hours(24), stopped);
  s.stopRequested.store(false);
}

void PollLoop::Stop() {
  state_->stopRequested.store(true);
  state_->Wake();
}

}  // namespace tolvane::posix
